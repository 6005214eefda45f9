// The stand-in front end: shows the program's version through the bound
// desktop adapter and lists every event the program sends to the page.
(() => {
  "use strict";
  const text = window.STANDIN_TEXT || {};
  const byId = (id) => document.getElementById(id);
  const locales = ["en", "pt", "ru", "vi", "zh"];

  // The language switches by going to the same route under another locale.
  const current = document.documentElement.lang;
  const [, first, ...rest] = location.pathname.split("/");
  const route = locales.includes(first) ? rest : [first, ...rest];
  const nav = byId("locales");
  for (const locale of locales) {
    const link = document.createElement("a");
    link.href = `/${locale}/${route.join("/")}`;
    link.textContent = locale;
    if (locale === current) link.className = "current";
    nav.appendChild(link);
  }

  const events = byId("events");
  const placeholder = document.createElement("li");
  placeholder.className = "empty";
  placeholder.textContent = text.noEvents;
  events.appendChild(placeholder);

  const bridge = window.tessaro;
  if (!bridge || !bridge.Adapter || !bridge.runtime) {
    byId("version").textContent = text.noBridge;
    return;
  }

  bridge.runtime.EventsOnAny((name, ...data) => {
    placeholder.remove();
    const item = document.createElement("li");
    const label = document.createElement("strong");
    label.textContent = name;
    item.appendChild(label);
    item.appendChild(document.createTextNode(" " + data.map((d) => JSON.stringify(d)).join(" ")));
    events.appendChild(item);
  });

  bridge.Adapter.GetVersion()
    .then((reply) => {
      const data = (reply && reply.data) || {};
      let shown = `${text.version} ${data.version}`;
      if (data.env) shown += ` (${text.environment} ${data.env})`;
      byId("version").textContent = shown;
    })
    .catch((err) => {
      byId("version").textContent = err.message;
    });
})();
