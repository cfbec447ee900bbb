// Connection status poller: a dot (and label) that tells whether the UI server and, behind it,
// the daemon respond, with a click-to-open popover holding the details of the last check.
// Self-contained: it uses only its options, the DOM, fetch and Bootstrap's popover.
(function () {
  'use strict';

  const DEFAULT_INTERVAL_MS = 30000;
  const HEALTH_TIMEOUT_MS = 3000;
  const POPOVER_RETRY_MS = 250;
  const POPOVER_MAX_RETRIES = 20;

  const STATES = {
    connected: {
      label: '',
      title: 'Connected — click for details',
      heading: 'Connected',
      color: '#3fb950',
    },
    'backend-down': {
      label: 'backend down',
      title: 'Backend unreachable — click for details',
      heading: 'Backend Down',
      color: '#f0a500',
    },
    disconnected: {
      label: 'disconnected',
      title: 'Disconnected — click for details',
      heading: 'Disconnected',
      color: '#f85149',
    },
  };

  const ESCAPES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };
  function esc(value) {
    return String(value).replace(/[&<>"']/g, (c) => ESCAPES[c]);
  }

  function messageOf(error) {
    return error && error.message !== undefined ? String(error.message) : String(error);
  }

  // Overwritten by every check; extraInfo survives failed checks so its rows stay visible.
  const lastCheck = {
    time: null,
    uiOk: null,
    uiDetail: '',
    error: null,
    backendOk: null,
    backendDetail: '',
    backendError: null,
    extraInfo: null,
  };

  let intervalHandle = null;
  let currentState = null;
  let options = null;
  let popover = null;
  let dot = null;

  // Inside the desktop shell, a frame counts as focused only while its window element carries
  // "window-shadow-focused". Anything that cannot be determined counts as focused.
  function isInFocusedVelkWindow() {
    try {
      if (window.parent === window) return true;
      const frame = window.frameElement;
      if (!frame) return true;
      const shadow = frame.closest('.window-shadow-focused, .window-shadow');
      if (!shadow) return true;
      return shadow.classList.contains('window-shadow-focused');
    } catch {
      return true;
    }
  }

  const SECONDARY = 'color:var(--text-secondary)';
  const SMALL_SECONDARY = 'font-size:0.75rem;' + SECONDARY;
  const ERROR_CELL = 'font-size:0.75rem;color:#f85149';

  function checkingRow() {
    return `<tr><td colspan="2" style="${SECONDARY}">Checking…</td></tr>`;
  }

  function statusRow(ok, name, detail, error) {
    const mark = ok ? '✅' : '❌';
    const cell = ok
      ? `<td style="${SMALL_SECONDARY}">${esc(detail || 'ok')}</td>`
      : `<td style="${ERROR_CELL}">${esc(error || 'unreachable')}</td>`;
    return `<tr><td>${mark} ${name}</td>${cell}</tr>`;
  }

  function extraRows() {
    if (!Array.isArray(lastCheck.extraInfo)) return '';
    return lastCheck.extraInfo
      .map((row) => {
        const label = row?.label ?? '';
        const value = row?.value ?? '';
        return (
          `<tr><td style="${SMALL_SECONDARY}">${esc(label)}</td>` +
          `<td style="font-size:0.75rem;font-weight:600">${esc(value)}</td></tr>`
        );
      })
      .join('');
  }

  function buildPopoverContent() {
    const state = STATES[currentState] || STATES.disconnected;
    let rows =
      lastCheck.uiOk === null
        ? checkingRow()
        : statusRow(lastCheck.uiOk, 'UI Server', lastCheck.uiDetail, lastCheck.error);
    if (lastCheck.uiOk !== false) {
      rows +=
        lastCheck.backendOk === null
          ? checkingRow()
          : statusRow(lastCheck.backendOk, 'Backend', lastCheck.backendDetail, lastCheck.backendError);
    }
    rows += extraRows();
    const checkedAt = lastCheck.time ? lastCheck.time.toLocaleTimeString() : '—';
    return (
      '<div style="min-width:220px">' +
      `<div style="font-weight:600;margin-bottom:8px;color:${state.color}">${state.heading}</div>` +
      `<table style="width:100%;border-collapse:collapse;font-size:0.82rem">${rows}</table>` +
      `<div style="font-size:0.7rem;margin-top:8px;${SECONDARY}">Last checked: ${esc(checkedAt)}</div>` +
      '<button type="button" data-connection-recheck style="margin-top:6px;' +
      'font-size:0.72rem;padding:2px 8px;background:transparent;border:1px solid var(--border-color,#444);' +
      'border-radius:4px;color:inherit;cursor:pointer">↺ Recheck now</button>' +
      '</div>'
    );
  }

  // Rebuilds the open popover's body; nothing happens while it is closed.
  function refreshPopover() {
    if (!popover) return;
    const body = document.querySelector('.popover .popover-body');
    if (body) body.innerHTML = buildPopoverContent();
  }

  function setState(state, detail) {
    const changed = state !== currentState;
    currentState = state;
    window._connectionStatusState = state;

    const known = STATES[state];
    if (dot) {
      dot.setAttribute('class', state === 'connected' ? 'status-dot' : 'status-dot ' + state);
      dot.title = known ? known.title : state;
    }
    const label = document.getElementById(options.labelId || 'status-label');
    if (label) label.textContent = known ? known.label : '';

    if (changed) refreshPopover();
    if (typeof options.onStateChange === 'function') {
      try {
        options.onStateChange(state, detail);
      } catch {
        // A failing observer must not stop the poller.
      }
    }
  }

  function healthSignal() {
    return typeof AbortSignal !== 'undefined' && typeof AbortSignal.timeout === 'function'
      ? AbortSignal.timeout(HEALTH_TIMEOUT_MS)
      : undefined;
  }

  function uiDetailOf(body) {
    const service = body?.service || 'velk_proc_ui';
    return body?.version !== undefined && body?.version !== null ? `${service} v${body.version}` : String(service);
  }

  async function poll() {
    if (!options) return;
    if (!isInFocusedVelkWindow()) return;
    const opts = options;

    lastCheck.time = new Date();
    lastCheck.uiOk = null;
    lastCheck.backendOk = null;

    // The UI server did not answer well: no daemon ping in this check.
    const uiDown = (error) => {
      lastCheck.uiOk = false;
      lastCheck.error = error;
      refreshPopover();
      setState('disconnected', error);
    };
    let response;
    try {
      response = await fetch(opts.healthUrl, { signal: healthSignal() });
    } catch (e) {
      uiDown(messageOf(e));
      return;
    }
    if (!response.ok) {
      uiDown('HTTP ' + response.status);
      return;
    }
    let body;
    try {
      body = await response.json();
    } catch {
      body = {};
    }
    lastCheck.uiOk = true;
    lastCheck.uiDetail = uiDetailOf(body);
    lastCheck.error = null;

    if (typeof opts.pingFn === 'function') {
      try {
        await opts.pingFn();
        lastCheck.backendOk = true;
        lastCheck.backendError = null;
        lastCheck.backendDetail = 'responding';
      } catch (e) {
        lastCheck.backendOk = false;
        lastCheck.backendError = messageOf(e);
        refreshPopover();
        setState('backend-down', lastCheck.backendError);
        return;
      }
    }

    if (typeof opts.extraInfoFn === 'function') {
      try {
        lastCheck.extraInfo = await opts.extraInfoFn();
      } catch {
        lastCheck.extraInfo = null;
      }
    }

    refreshPopover();
    setState('connected', null);
  }

  // Bootstrap may load after this script; retry for about five seconds, then do without.
  function createPopover(attempt) {
    if (!window.bootstrap || !window.bootstrap.Popover) {
      if (attempt < POPOVER_MAX_RETRIES) setTimeout(() => createPopover(attempt + 1), POPOVER_RETRY_MS);
      return;
    }
    if (!dot || !dot.isConnected) return;
    if (popover) popover.dispose();
    dot.style.cursor = 'pointer';
    popover = new bootstrap.Popover(dot, {
      trigger: 'click',
      placement: 'bottom',
      title: 'Connection Status',
      html: true,
      content: buildPopoverContent,
      sanitize: false,
    });
  }

  // Any click outside the dot closes the popover, clicks inside the popover included. The
  // popover's "Recheck now" button is answered here too: the page's content-security policy
  // allows no inline handler in the markup.
  document.addEventListener('click', (event) => {
    if (event.target instanceof Element && event.target.closest('.popover [data-connection-recheck]'))
      window._connectionStatusPollNow();
    if (popover && dot && !dot.contains(event.target)) popover.hide();
  });

  // The dot is a button for the keyboard as well: Enter or Space opens and closes the popover.
  document.addEventListener('keydown', (event) => {
    if (!popover || !dot || event.target !== dot) return;
    if (event.key !== 'Enter' && event.key !== ' ') return;
    event.preventDefault();
    popover.toggle();
  });

  function stopPolling() {
    if (intervalHandle !== null) clearInterval(intervalHandle);
    intervalHandle = null;
  }

  function startPolling() {
    stopPolling();
    poll();
    intervalHandle = setInterval(poll, options.intervalMs || DEFAULT_INTERVAL_MS);
  }

  function onVisibilityChange() {
    if (document.visibilityState === 'hidden') stopPolling();
    else startPolling();
  }

  function startConnectionStatusPoller(opts) {
    stopPolling();
    document.removeEventListener('visibilitychange', onVisibilityChange);
    options = opts || {};
    currentState = null;
    window._connectionStatusState = undefined;
    dot = document.getElementById(options.dotId || 'status-dot');
    if (dot) createPopover(0);
    document.addEventListener('visibilitychange', onVisibilityChange);
    if (document.visibilityState === 'visible') startPolling();
  }

  window.startConnectionStatusPoller = startConnectionStatusPoller;
  window._connectionStatusPollNow = poll;
  window.velkIsFocused = isInFocusedVelkWindow;
})();
