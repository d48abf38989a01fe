// The sidebar's line icons as one SVG sprite, added to the page once; <use href="#icon-...">
// elements point into it.
(function () {
  "use strict";
  var icons = {
    "icon-pin": '<path d="M12 21s-6-5.3-6-10a6 6 0 1 1 12 0c0 4.7-6 10-6 10z"/><circle cx="12" cy="11" r="2.2"/>',
    "icon-user": '<circle cx="12" cy="8" r="3.6"/><path d="M4.5 20c1.2-3.6 4-5.4 7.5-5.4s6.3 1.8 7.5 5.4"/>',
    "icon-block": '<path d="M12 3l8 4.5v9L12 21l-8-4.5v-9z"/><path d="M4 7.5l8 4.5 8-4.5M12 12v9"/>',
    "icon-token": '<circle cx="12" cy="12" r="8"/><path d="M9 12h6M12 9v6"/>',
    "icon-nft": '<rect x="4" y="4" width="16" height="16" rx="3"/><path d="M4 15l4.5-4.5 4 4 2.5-2.5 5 5"/>',
    "icon-clock": '<circle cx="12" cy="12" r="8"/><path d="M12 7.5V12l3 2"/>'
  };
  var ns = "http://www.w3.org/2000/svg";
  var sprite = document.createElementNS(ns, "svg");
  sprite.setAttribute("aria-hidden", "true");
  sprite.style.position = "absolute";
  sprite.style.width = "0";
  sprite.style.height = "0";
  sprite.style.overflow = "hidden";
  var markup = "";
  Object.keys(icons).forEach(function (id) {
    markup += '<symbol id="' + id + '" viewBox="0 0 24 24">' + icons[id] + "</symbol>";
  });
  sprite.innerHTML = markup;
  document.body.insertBefore(sprite, document.body.firstChild);
})();
