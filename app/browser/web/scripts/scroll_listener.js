// Tells the host when the person scrolls down past the top (hide the bar) or back up (show it),
// only when the direction changes.
(function() {
  if (window.__vorelScrollWatch) return;
  window.__vorelScrollWatch = true;
  var startY = 0, startOffset = 0, moving = false, lastDirection = null, wheelTimer = null;
  function offset() { return window.pageYOffset || document.documentElement.scrollTop; }
  function post(direction) {
    if (!direction || direction === lastDirection) return;
    lastDirection = direction;
    window.__vorelHost.post('scrollEvent', direction);
  }
  window.addEventListener('touchstart', function(e) {
    startY = e.touches[0].clientY;
    startOffset = offset();
    moving = false;
  }, {passive: true});
  window.addEventListener('touchmove', function() { moving = true; }, {passive: true});
  window.addEventListener('touchend', function() {
    if (!moving) return;
    moving = false;
    var current = offset();
    var delta = current - startOffset;
    if (Math.abs(delta) < 30) return;
    if (delta > 0 && current > 80) post('hide');
    else if (delta < 0 || current <= 50) post('show');
  }, {passive: true});
  window.addEventListener('wheel', function(e) {
    if (wheelTimer) clearTimeout(wheelTimer);
    var deltaY = e.deltaY;
    wheelTimer = setTimeout(function() {
      wheelTimer = null;
      var current = offset();
      if (deltaY > 0 && current > 80) post('hide');
      else if (deltaY < 0 || current <= 50) post('show');
    }, 100);
  }, {passive: true});
})();
