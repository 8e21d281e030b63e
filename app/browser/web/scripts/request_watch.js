// Runs in the page's own world: the image pass must see pictures that requests bring in, and only
// this world sees the page's XMLHttpRequest and fetch. It tells the isolated world by a DOM event
// and nothing else; the page's handlers and results pass through unchanged.
(function() {
  if (window.__vorelRequestWatch) return;
  window.__vorelRequestWatch = true;
  function notify() { document.dispatchEvent(new CustomEvent('vorel-request-done')); }
  var open = XMLHttpRequest.prototype.open;
  XMLHttpRequest.prototype.open = function() {
    this.addEventListener('load', function() {
      if (this.status >= 200 && this.status <= 299) notify();
    });
    return open.apply(this, arguments);
  };
  if (window.fetch) {
    var originalFetch = window.fetch;
    window.fetch = function() {
      return originalFetch.apply(this, arguments).then(function(response) {
        notify();
        return response;
      });
    };
  }
})();
