// True in a document of the page's own: judged by the document's own
// location, which nothing after its creation changes. config.origins are the
// origins as location.origin spells them; config.localPage the one local
// page (file: documents share no origin of their own), without query and
// fragment, or empty.
function isOwnDocument(l) {
  if (l.protocol === 'http:' || l.protocol === 'https:') return config.origins.indexOf(l.origin) >= 0;
  return config.localPage !== '' && l.protocol === 'file:' && l.href.split(/[?#]/)[0] === config.localPage;
}
