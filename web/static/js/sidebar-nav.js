// Opens and closes the sidebar drawer on narrow screens.
(function () {
  "use strict";
  var toggle = document.querySelector(".menu-toggle");
  var backdrop = document.querySelector(".sidebar-backdrop");
  if (!toggle) return;
  function setOpen(open) {
    document.body.classList.toggle("nav-open", open);
    toggle.setAttribute("aria-expanded", open ? "true" : "false");
    if (backdrop) backdrop.hidden = !open;
  }
  toggle.addEventListener("click", function () {
    setOpen(!document.body.classList.contains("nav-open"));
  });
  if (backdrop) backdrop.addEventListener("click", function () { setOpen(false); });
  document.addEventListener("keydown", function (e) {
    if (e.key === "Escape") setOpen(false);
  });
})();
