// The service worker: after a first visit the page's files are kept, so the page loads and plays
// offline. web/build.sh fills in the build's version and its files. Online, every file comes
// from the network as usual (a new build is seen at once) and the kept copy is renewed; only
// when the network fails does the kept copy answer. A new build's worker keeps its files under
// a new name and drops the old ones once it takes over.
'use strict';

const Version = '@VERSION@';
const Files = ['./', @FILES@];
const Cache = `kelvado-${Version}`;
const Kept = new Set(Files.map((name) => new URL(name, self.location).href));

self.addEventListener('install', (event) => {
  event.waitUntil(caches.open(Cache).then((cache) => cache.addAll(Files)));
});

self.addEventListener('activate', (event) => {
  event.waitUntil(caches.keys().then((names) => Promise.all(names
    .filter((name) => name.startsWith('kelvado-') && name !== Cache)
    .map((name) => caches.delete(name)))));
});

// Address parameters do not make another page: the copy is kept without them.
self.addEventListener('fetch', (event) => {
  const request = event.request;
  const url = new URL(request.url);
  url.search = '';
  if (request.method !== 'GET' || url.origin !== self.location.origin || !Kept.has(url.href))
    return;
  event.respondWith(fetch(request).then((response) => {
    if (response.ok) {
      const copy = response.clone();
      event.waitUntil(caches.open(Cache).then((cache) => cache.put(url.href, copy)));
    }
    return response;
  }, () => caches.open(Cache)
    .then((cache) => cache.match(url.href))
    .then((kept) => kept || Response.error())));
});
