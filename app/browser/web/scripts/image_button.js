// The "image to card" button on large pictures. Only a click the person made (isTrusted) reaches
// the host: a page cannot press the button for them.
(function(label) {
  var buttonClass = 'img2card-convert-btn';
  // A new document may hold copies of our buttons in its markup; in a document we already worked
  // on (a held-back navigation ends a load too) the buttons are ours and stay.
  if (!window.__vorelImageWatch) {
    document.querySelectorAll('.' + buttonClass).forEach(function(b) { b.remove(); });
  }
  function addButton(img) {
    if (img.naturalWidth < 600 || img.naturalHeight < 600) return;
    var parent = img.parentElement;
    if (!parent || parent.querySelector('.' + buttonClass)) return;
    var button = document.createElement('div');
    button.className = buttonClass;
    button.textContent = label;
    button.style.cssText = 'position:absolute;top:10px;right:10px;z-index:9999;cursor:pointer;' +
        'user-select:none;-webkit-user-select:none;display:block;padding:6px 10px;border-radius:6px;' +
        'background:rgba(0,0,0,0.7);color:#fff;font:13px sans-serif;';
    button.addEventListener('click', function(event) {
      event.preventDefault();
      event.stopPropagation();
      if (!event.isTrusted) return;
      window.__vorelHost.post('imageToCard', img.currentSrc || img.src);
    }, true);
    if (window.getComputedStyle(parent).position === 'static') parent.style.position = 'relative';
    parent.appendChild(button);
  }
  function imagePass() {
    document.querySelectorAll('img:not([data-img2card-processed])').forEach(function(img) {
      img.setAttribute('data-img2card-processed', 'true');
      if (img.complete && img.naturalWidth > 0) addButton(img);
      else img.addEventListener('load', function() { addButton(img); }, {once: true});
    });
  }
  window.__vorelImagePass = imagePass;
  imagePass();
  if (window.__vorelImageWatch) return;
  window.__vorelImageWatch = true;
  new MutationObserver(function(mutations) {
    var found = mutations.some(function(m) {
      return Array.prototype.some.call(m.addedNodes, function(node) {
        return node.nodeType === 1 && (node.tagName === 'IMG' || (node.querySelector && node.querySelector('img')));
      });
    });
    if (found) setTimeout(function() { window.__vorelImagePass(); }, 100);
  }).observe(document.body, {childList: true, subtree: true});
  document.addEventListener('vorel-request-done', function() {
    setTimeout(function() { window.__vorelImagePass(); }, 500);
  });
  setInterval(function() { window.__vorelImagePass(); }, 2000);
})
