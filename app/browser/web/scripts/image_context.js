// The text around one picture: its alt and title, nearby texts up to five levels up, the page
// title. The address comes in as data and is compared, never built into a selector.
(function(imageUrl, altLabel, titleLabel, pageLabel) {
  // Text as the page shows it, without our own "image to card" buttons.
  function textOf(element) {
    if (!element.querySelector('.img2card-convert-btn')) return element.textContent || '';
    var copy = element.cloneNode(true);
    copy.querySelectorAll('.img2card-convert-btn').forEach(function(b) { b.remove(); });
    return copy.textContent || '';
  }
  var images = document.getElementsByTagName('img');
  var img = null;
  for (var i = 0; i < images.length; i++) {
    if (images[i].getAttribute('src') === imageUrl) { img = images[i]; break; }
  }
  if (!img) return null;
  var lines = [];
  var alt = img.getAttribute('alt') || '';
  if (alt) lines.push(altLabel + alt);
  var title = img.getAttribute('title') || '';
  if (title) lines.push(titleLabel + title);
  var level = img.parentElement;
  for (var depth = 0; level && depth < 5; depth++, level = level.parentElement) {
    var children = level.children;
    for (var c = 0; c < children.length; c++) {
      if (children[c] === img || children[c].classList.contains('img2card-convert-btn')) continue;
      var text = textOf(children[c]).trim();
      if (text.length > 10 && text.length < 500) lines.push(text);
    }
    var whole = textOf(level);
    if (whole.trim() && whole.length > 20) {
      var rest = (alt ? whole.replace(alt, '') : whole).trim();
      if (rest.length > 20 && rest.length < 1000) { lines.push(rest); break; }
    }
  }
  if (document.title) lines.unshift(pageLabel + document.title);
  var result = lines.join('\n').trim();
  return result ? result : null;
})
