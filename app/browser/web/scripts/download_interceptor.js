// Links to in-page data (blob: addresses) cannot be fetched by the host: a click the person made
// on one is read here and handed over. Scripted clicks are left to the page.
(function() {
  if (window.__vorelDownloadWatch) return;
  window.__vorelDownloadWatch = true;
  document.addEventListener('click', function(event) {
    var link = event.target && event.target.closest ? event.target.closest('a') : null;
    if (!link) return;
    var href = link.href || '';
    if (href.indexOf('blob:') !== 0) return;
    if (!event.isTrusted) return;
    event.preventDefault();
    var filename = link.getAttribute('download') || 'download';
    fetch(href).then(function(response) { return response.blob(); }).then(function(blob) {
      var reader = new FileReader();
      reader.onload = function() {
        var result = String(reader.result || '');
        var comma = result.indexOf(',');
        var header = comma < 0 ? result : result.substring(0, comma);
        var body = comma < 0 ? '' : result.substring(comma + 1);
        var match = /^data:([^;]+);base64$/.exec(header);
        window.__vorelHost.post('downloadData', {
          data: body, filename: filename, mimeType: match ? match[1] : 'application/octet-stream'
        });
      };
      reader.readAsDataURL(blob);
    }).catch(function(error) { console.log('Blob download failed', error); });
  }, true);
})();
