// Runs in the browser's isolated world before any page script: connects to the host's channel
// and offers post(name, argument), queueing calls made before the channel is ready. Page scripts
// live in another world and can reach neither the channel nor this function.
(function() {
  if (window.__vorelHost) return;
  var pending = [];
  var host = null;
  window.__vorelHost = {
    post: function(name, argument) {
      if (host) host[name](argument);
      else pending.push([name, argument]);
    }
  };
  function connect() {
    if (typeof qt === 'undefined' || !qt.webChannelTransport) return;
    new QWebChannel(qt.webChannelTransport, function(channel) {
      host = channel.objects.browserHost;
      pending.forEach(function(call) { host[call[0]](call[1]); });
      pending = [];
    });
  }
  connect();
})();
