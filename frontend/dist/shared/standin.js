// The stand-in front end: the program's version and updates, the profile
// states with start and stop, and the browser cores, over the bound desktop
// adapter and the change sets pushed on the launcher's WebSocket.
(() => {
  "use strict";
  const text = window.STANDIN_TEXT || {};
  const locales = ["en", "pt", "ru", "vi", "zh"];
  const PUSH_URL = "wss://localhost:45003/ws/data";
  const TOKEN_KEY = "tessaro.token";
  const START_KEY = "tessaro.lastStart";
  const MAX_RETRY_MS = 10000;

  const byId = (id) => document.getElementById(id);
  const t = (key, values) =>
    String(text[key] ?? key).replace(/\{(\w+)\}/g, (_, name) => String(values?.[name] ?? ""));

  // An element with attributes and children (texts or elements).
  const el = (tag, attrs = {}, ...children) => {
    const node = document.createElement(tag);
    for (const [k, v] of Object.entries(attrs)) {
      if (k === "text") node.textContent = v;
      else if (k === "on") for (const [ev, fn] of Object.entries(v)) node.addEventListener(ev, fn);
      else if (v !== undefined && v !== null && v !== false) node.setAttribute(k, v === true ? "" : v);
    }
    for (const c of children) node.append(c);
    return node;
  };

  // The page's markup, the same in every locale; its texts come from the
  // locale's table below.
  document.body.insertAdjacentHTML("afterbegin", `
    <main>
      <header>
        <h1 id="name" data-text="title"></h1>
        <p id="version" class="version" data-text="loading"></p>
        <nav id="locales"></nav>
        <p id="push-state" class="push" data-state="closed"></p>
      </header>

      <section id="token-section">
        <h2 data-text="tokenTitle"></h2>
        <form id="token-form" autocomplete="off">
          <label for="token" data-text="tokenLabel"></label>
          <input id="token" type="password" autocomplete="off" spellcheck="false">
          <button type="submit" data-text="tokenSave"></button>
          <button type="button" id="token-forget" data-text="tokenForget"></button>
        </form>
        <p id="token-state" class="note"></p>
      </section>

      <section id="update-section">
        <h2 data-text="updateTitle"></h2>
        <button type="button" id="update-check" data-text="updateCheck"></button>
        <button type="button" id="update-apply" data-text="updateApply" hidden></button>
        <p id="update-state" class="note"></p>
        <p id="download-state" class="note"></p>
      </section>

      <section id="profiles-section">
        <h2 data-text="profilesTitle"></h2>
        <p id="counters" class="note"></p>
        <form id="start-form" autocomplete="off">
          <label for="start-folder" data-text="folderId"></label>
          <input id="start-folder" spellcheck="false">
          <label for="start-profile" data-text="profileId"></label>
          <input id="start-profile" spellcheck="false">
          <button type="submit" id="start" data-text="start"></button>
          <button type="button" id="stop-all" data-text="stopAll"></button>
        </form>
        <p id="profiles-error" class="error" hidden></p>
        <table id="profiles">
          <thead><tr>
            <th data-text="colId"></th><th data-text="colName"></th><th data-text="colStatus"></th>
            <th data-text="colPort"></th><th data-text="colCore"></th><th data-text="colQuick"></th>
            <th data-text="colActions"></th>
          </tr></thead>
          <tbody id="profiles-body"></tbody>
        </table>
      </section>

      <section id="cores-section">
        <h2 data-text="coresTitle"></h2>
        <form id="core-form" autocomplete="off">
          <label for="core-type" data-text="coreType"></label>
          <input id="core-type" value="verdin" spellcheck="false">
          <label for="core-version" data-text="coreVersion"></label>
          <input id="core-version" spellcheck="false">
          <button type="submit" data-text="load"></button>
        </form>
        <p id="cores-error" class="error" hidden></p>
        <table id="cores">
          <thead><tr>
            <th data-text="colType"></th><th data-text="colVersions"></th><th data-text="colLatest"></th>
            <th data-text="colIsLatest"></th>
          </tr></thead>
          <tbody id="cores-body"></tbody>
        </table>
        <ul id="core-progress" class="note"></ul>
      </section>
    </main>
  `);

  // Every visible text carried by data-text comes from the locale's table.
  for (const node of document.querySelectorAll("[data-text]")) node.textContent = t(node.dataset.text);
  for (const node of document.querySelectorAll("[data-placeholder]")) node.placeholder = t(node.dataset.placeholder);
  document.title = t("title");

  // The language switches by going to the same route under another locale.
  const current = document.documentElement.lang;
  const [, first, ...rest] = location.pathname.split("/");
  const route = locales.includes(first) ? rest : [first, ...rest];
  const nav = byId("locales");
  nav.setAttribute("aria-label", t("language"));
  for (const locale of locales) {
    nav.append(el("a", { href: `/${locale}/${route.join("/")}`, class: locale === current ? "current" : null,
                         text: locale }));
  }

  const bridge = window.tessaro;
  if (!bridge || !bridge.Adapter || !bridge.runtime) {
    byId("version").textContent = t("noBridge");
    return;
  }
  const adapter = bridge.Adapter;

  // ---- Caller token: kept in local storage, never shown or logged ----
  const storage = (() => {
    try {
      return window.localStorage;
    } catch (_) {
      return null;
    }
  })();
  const readStored = (key) => {
    try {
      return storage ? storage.getItem(key) || "" : "";
    } catch (_) {
      return "";
    }
  };
  const writeStored = (key, value) => {
    try {
      if (!storage) return;
      if (value) storage.setItem(key, value);
      else storage.removeItem(key);
    } catch (_) {
      // Storage refused: the value lives for this page only.
    }
  };
  let token = readStored(TOKEN_KEY);
  const bearer = () => "Bearer " + token;

  const tokenInput = byId("token");
  const tokenState = byId("token-state");
  const showTokenState = () => {
    tokenState.textContent = t(token ? "tokenSaved" : "tokenMissing");
    byId("token-forget").hidden = !token;
  };
  byId("token-form").addEventListener("submit", (e) => {
    e.preventDefault();
    const given = tokenInput.value.trim().replace(/^Bearer\s+/i, "");
    tokenInput.value = "";
    if (!given) return;
    token = given;
    writeStored(TOKEN_KEY, token);
    showTokenState();
    reloadAll();
  });
  byId("token-forget").addEventListener("click", () => {
    token = "";
    writeStored(TOKEN_KEY, "");
    showTokenState();
    profiles.clear();
    renderProfiles({ cloud: 0, local: 0, quick: 0 });
  });
  showTokenState();

  // ---- Replies ----
  // A reply's status when it failed, else null; a rejected call becomes one.
  const failure = (reply) => {
    const status = reply && reply.status;
    if (!status) return { error_code: "", message: t("noReply") };
    return status.error_code ? status : null;
  };
  const call = (promise) =>
    promise.catch((err) => ({ status: { error_code: "CALL_FAILED", http_code: 0, message: err.message } }));
  const showError = (id, status) => {
    const node = byId(id);
    node.textContent = status ? t("failed", { code: status.error_code, message: status.message }) : "";
    node.dataset.code = status ? status.error_code : "";
    node.hidden = !status;
  };

  // ---- Header: version and updates ----
  call(adapter.GetVersion()).then((reply) => {
    const bad = failure(reply);
    if (bad) {
      byId("version").textContent = bad.message;
      return;
    }
    const data = reply.data || {};
    byId("version").textContent = t(data.env ? "versionEnv" : "versionOnly", { version: data.version, env: data.env });
  });

  const app = bridge.App;
  const updateLine = byId("update-state");
  const applyButton = byId("update-apply");
  byId("update-check").addEventListener("click", () => {
    if (app) app.CheckUpdate().catch((err) => (updateLine.textContent = err.message));
  });
  applyButton.addEventListener("click", () => {
    if (app) app.ApplyUpdate().catch((err) => (updateLine.textContent = err.message));
  });
  bridge.runtime.EventsOn("check-update", (info = {}) => {
    if (info.status === "checking") updateLine.textContent = t("updateChecking");
    else if (info.status === "error") updateLine.textContent = t("updateError", { message: info.message });
    else if (info.status === "success") {
      updateLine.textContent = info.update_available
        ? t("updateAvailable", { version: info.latest_version })
        : t("updateNone", { version: info.latest_version });
    }
  });
  bridge.runtime.EventsOn("update-ready", (info = {}) => {
    updateLine.textContent = t("updateReady", { current: info.current_version, version: info.new_version });
    applyButton.hidden = false;
  });
  bridge.runtime.EventsOn("download-progress", (info = {}) => {
    byId("download-state").textContent =
      t("downloadProgress", { what: info.dataType, percent: Math.round(Number(info.progress) || 0), status: info.status });
  });

  // ---- Profiles ----
  const profiles = new Map();  // profile ID -> state record
  const statusCell = (word) => {
    const words = text.statuses || {};
    return el("td", { class: "status", "data-status": word, title: word, text: words[word] || word });
  };
  const renderProfiles = (counter) => {
    if (counter) {
      byId("counters").textContent = t("counters", { local: counter.local ?? 0, cloud: counter.cloud ?? 0,
                                                      quick: counter.quick ?? 0 });
    }
    const body = byId("profiles-body");
    body.replaceChildren();
    if (profiles.size === 0) {
      body.append(el("tr", { class: "empty" }, el("td", { colspan: 7, text: t("noProfiles") })));
      return;
    }
    for (const [id, p] of [...profiles.entries()].sort((a, b) => a[0].localeCompare(b[0]))) {
      const stop = el("button", { type: "button", class: "stop", text: t("stop"), on: { click: () => stopProfile(id) } });
      body.append(el("tr", { "data-profile-id": id },
                     el("td", { class: "id", text: id }),
                     el("td", { class: "name", text: p.name || "" }),
                     statusCell(p.status || ""),
                     el("td", { class: "port", text: p.port ? String(p.port) : "" }),
                     el("td", { class: "core", text: p.core_version ? String(p.core_version) : "" }),
                     el("td", { class: "quick", text: t(p.is_quick ? "yes" : "no") }),
                     el("td", {}, stop)));
    }
  };
  let counters = { cloud: 0, local: 0, quick: 0 };

  const loadProfiles = async () => {
    if (!token) return;
    const reply = await call(adapter.GetBrowserProfileStates(bearer()));
    const bad = failure(reply);
    showError("profiles-error", bad);
    if (bad) return;
    const data = reply.data || {};
    profiles.clear();
    for (const [id, state] of Object.entries(data.states || {})) profiles.set(id, state);
    counters = data.active_counter || counters;
    renderProfiles(counters);
    document.body.dataset.profilesLoaded = String(Number(document.body.dataset.profilesLoaded || 0) + 1);
  };
  const refreshProfile = async (id) => {
    if (!token) return;
    const reply = await call(adapter.GetBrowserProfileState(bearer(), id));
    if (failure(reply)) return;
    if (reply.data) profiles.set(id, reply.data);
    // The counters change with the states; read them once more.
    const all = await call(adapter.GetBrowserProfileStates(bearer()));
    if (!failure(all) && all.data) counters = all.data.active_counter || counters;
    renderProfiles(counters);
  };

  const folderInput = byId("start-folder");
  const profileInput = byId("start-profile");
  try {
    const last = JSON.parse(readStored(START_KEY) || "{}");
    folderInput.value = last.folder || "";
    profileInput.value = last.profile || "";
  } catch (_) {
    // A damaged record is ignored.
  }
  byId("start-form").addEventListener("submit", async (e) => {
    e.preventDefault();
    const folder = folderInput.value.trim();
    const profile = profileInput.value.trim();
    writeStored(START_KEY, JSON.stringify({ folder, profile }));
    showError("profiles-error", null);
    const reply = await call(adapter.StartBrowserProfile(bearer(), "", folder, profile, {}));
    showError("profiles-error", failure(reply));
    refreshProfile(profile);
  });
  const stopProfile = async (id) => {
    const reply = await call(adapter.StopBrowserProfile(bearer(), id));
    showError("profiles-error", failure(reply));
    refreshProfile(id);
  };
  byId("stop-all").addEventListener("click", async () => {
    const reply = await call(adapter.StopAll(bearer(), "", { type: "all" }));
    showError("profiles-error", failure(reply));
    loadProfiles();
  });

  // ---- Cores ----
  const coreProgress = new Map();  // core ID -> last pushed change
  const loadCores = async () => {
    if (!token) return;
    const reply = await call(adapter.LoadedBrowserCores(bearer()));
    const bad = failure(reply);
    showError("cores-error", bad);
    if (bad) return;
    const body = byId("cores-body");
    body.replaceChildren();
    const cores = reply.data || [];
    if (cores.length === 0) body.append(el("tr", { class: "empty" }, el("td", { colspan: 4, text: t("noCores") })));
    for (const core of cores) {
      const versions = el("td", { class: "versions" });
      for (const v of core.versions || []) {
        versions.append(el("span", { class: "core-version", text: v }),
                        el("button", { type: "button", class: "delete", title: t("delete"), text: "×",
                                       on: { click: () => deleteCore(core.type, v) } }));
      }
      body.append(el("tr", { "data-core-type": core.type },
                     el("td", { class: "type", text: core.type }), versions,
                     el("td", { class: "latest", text: core.latest_version || "" }),
                     el("td", { class: "is-latest", text: t(core.is_latest ? "yes" : "no") })));
    }
  };
  // A finished (or failed) download carries progress 0: its line shows the
  // status word alone.
  const coreDownloadEnded = new Set(["download_core_finished", "download_core_error"]);
  const renderCoreProgress = () => {
    const list = byId("core-progress");
    list.replaceChildren();
    for (const [id, c] of coreProgress) {
      const words = text.statuses || {};
      const status = words[c.Status] || c.Status || "";
      const line = coreDownloadEnded.has(c.Status)
        ? t("coreDone", { core: id, status })
        : t("coreProgress", { core: id, status, progress: Math.round(Number(c.Progress) || 0) });
      list.append(el("li", { "data-core-id": id, title: c.Status || "" }, line,
                     c.error_code ? " " + t("failed", { code: c.error_code, message: c.Message || "" }) : ""));
    }
  };
  byId("core-form").addEventListener("submit", async (e) => {
    e.preventDefault();
    const params = { browser_type: byId("core-type").value.trim() };
    const version = byId("core-version").value.trim();
    if (version) params.version = version;
    const reply = await call(adapter.LoadBrowserCore(bearer(), "", params));
    showError("cores-error", failure(reply));
    loadCores();
  });
  const deleteCore = async (type, version) => {
    const reply = await call(adapter.DeleteBrowserCore(bearer(), "", { browser_type: type,
                                                                         version: Number(version) || 0 }));
    showError("cores-error", failure(reply));
    loadCores();
  };

  const reloadAll = () => {
    loadProfiles();
    loadCores();
  };

  // ---- Pushed change sets, reopened with a growing wait ----
  let retryMs = 500;
  const pushState = byId("push-state");
  const connect = () => {
    let socket;
    try {
      socket = new WebSocket(PUSH_URL);
    } catch (_) {
      scheduleReconnect();
      return;
    }
    let opened = false;
    if (!pushState.textContent) pushState.textContent = t("pushConnecting");
    socket.onopen = () => {
      opened = true;
      retryMs = 500;
      pushState.textContent = t("pushOn");
      pushState.dataset.state = "open";
      reloadAll();
    };
    socket.onmessage = (msg) => {
      let changes;
      try {
        changes = JSON.parse(msg.data);
      } catch (_) {
        return;
      }
      if (!changes || typeof changes !== "object") return;
      for (const p of changes.Profiles || []) {
        if (p && p.ProfileID) refreshProfile(p.ProfileID);
      }
      let coresChanged = false;
      for (const c of changes.Cores || []) {
        if (!c || !c.CoreID) continue;
        coreProgress.set(c.CoreID, c);
        coresChanged = true;
      }
      if (coresChanged) {
        renderCoreProgress();
        loadCores();
      }
    };
    socket.onclose = () => {
      if (opened) retryMs = 500;
      scheduleReconnect();
    };
  };
  const scheduleReconnect = () => {
    const wait = retryMs;
    retryMs = Math.min(retryMs * 2, MAX_RETRY_MS);
    pushState.textContent = t("pushOff", { seconds: Math.ceil(wait / 1000) });
    pushState.dataset.state = "closed";
    setTimeout(connect, wait);
  };

  renderProfiles(counters);
  reloadAll();
  connect();
})();
