(function(content) {
  var head = document.head || document.getElementsByTagName('head')[0];
  if (!head) return;
  var meta = document.querySelector('meta[name="viewport"]');
  if (!meta) {
    meta = document.createElement('meta');
    meta.name = 'viewport';
    head.appendChild(meta);
  }
  meta.content = content;
})
