// The service worker: after a first visit the page's files are kept, so the page loads and plays
// offline. web/build.sh fills in the build's version and its files; a new build is a new cache,
// taken into use once no tab runs the old one (a tab never mixes files of two builds), and the
// old cache is dropped then.
'use strict';

const Version = '@VERSION@';
const Files = ['./', @FILES@];
const Cache = `kelvado-${Version}`;

self.addEventListener('install', (event) => {
  event.waitUntil(caches.open(Cache).then((cache) => cache.addAll(Files)));
});

self.addEventListener('activate', (event) => {
  event.waitUntil(caches.keys().then((names) => Promise.all(names
    .filter((name) => name.startsWith('kelvado-') && name !== Cache)
    .map((name) => caches.delete(name)))));
});

// The kept files first (any address parameters: the same page), the network for the rest.
self.addEventListener('fetch', (event) => {
  const request = event.request;
  if (request.method !== 'GET' || new URL(request.url).origin !== location.origin) return;
  event.respondWith(caches.open(Cache)
    .then((cache) => cache.match(request, { ignoreSearch: true }))
    .then((kept) => kept || fetch(request)));
});
