// Logs tab: the daemon's operation log, fetched every 2 s while the tab is shown, narrowed by
// operation and status (locally at once, and by the daemon from the next load on), or cleared.
class LogsManager {
  constructor() {
    this.allLogs = [];
    this.filterOp = '';
    this.filterStatus = '';
    this.pollInterval = null;
    // The entries the viewer shows, as JSON; null when it shows something else (a warning,
    // the loading line). A poll that brings the same entries leaves the viewer untouched.
    this.renderedLogs = null;
  }

  init() {
    const operation = document.getElementById('log-filter-operation');
    const status = document.getElementById('log-filter-status');
    operation.addEventListener('change', () => {
      this.filterOp = operation.value;
      this.renderLogs();
    });
    status.addEventListener('change', () => {
      this.filterStatus = status.value;
      this.renderLogs();
    });
    document.getElementById('logs-clear-btn').addEventListener('click', () => this.clearLogs());
  }

  async loadLogs() {
    // Members in a fixed order: the chosen filters, then the limit.
    const filter = {};
    if (this.filterOp) filter.operation = this.filterOp;
    if (this.filterStatus) filter.status = this.filterStatus;
    filter.limit = 100;
    try {
      const result = await rpcCall('logs.get', [filter]);
      if (Array.isArray(result?.logs)) {
        this.allLogs = result.logs;
        if (JSON.stringify(this.allLogs) !== this.renderedLogs) this.renderLogs();
      }
    } catch (error) {
      this.renderedLogs = null;
      renderPanelError('logs-content', `Logs unavailable: ${error?.message ?? error}`);
    }
  }

  renderLogs() {
    const viewer = document.getElementById('logs-content');
    // The list follows new entries only for a reader who is at its bottom; one who scrolled up
    // to read keeps the place.
    const followBottom =
      this.renderedLogs === null || viewer.scrollHeight - viewer.scrollTop - viewer.clientHeight <= 2;
    const keptScrollTop = viewer.scrollTop;
    this.renderedLogs = JSON.stringify(this.allLogs);
    if (this.allLogs.length === 0) {
      LatencySummary.render([]);
      viewer.replaceChildren(mutedLine('No logs yet', 'text-center'));
      return;
    }
    const shown = this.allLogs
      .map((entry) => (entry !== null && typeof entry === 'object' ? entry : {}))
      .filter(
        (entry) =>
          (!this.filterOp || entry.operation === this.filterOp) &&
          (!this.filterStatus || entry.status === this.filterStatus),
      );
    LatencySummary.render(shown);
    if (shown.length === 0) {
      viewer.replaceChildren(mutedLine('No matching logs'));
    } else {
      viewer.replaceChildren(...shown.map((entry) => this.entryBlock(entry)));
    }
    viewer.scrollTop = followBottom ? viewer.scrollHeight : keptScrollTop;
  }

  getStatusColor(status) {
    switch (status) {
      case 'completed':
        return 'bg-success';
      case 'failed':
        return 'bg-danger';
      case 'in_progress':
        return 'bg-info';
      default:
        return 'bg-secondary';
    }
  }

  getStatusIcon(status) {
    switch (status) {
      case 'completed':
        return '\u2713';
      case 'failed':
        return '\u2717';
      case 'in_progress':
        return '\u27f3';
      default:
        return '\u25cb';
    }
  }

  async clearLogs() {
    try {
      await rpcCall('logs.clear', []);
      this.allLogs = [];
      this.renderLogs();
    } catch (error) {
      this.renderedLogs = null;
      renderPanelError('logs-content', `Failed to clear logs: ${error?.message ?? error}`);
    }
  }

  startPolling() {
    if (this.pollInterval !== null) return;
    this.pollInterval = setInterval(() => this.loadLogs(), 2000);
  }

  stopPolling() {
    if (this.pollInterval === null) return;
    clearInterval(this.pollInterval);
    this.pollInterval = null;
  }

  destroy() {
    this.stopPolling();
  }

  // One entry: status badge, operation, "@namespace" and the time of day; the message; and the
  // duration when there is one.
  entryBlock(entry) {
    const block = makeElement('div', 'py-1 border-bottom');
    block.style.fontSize = '0.85rem';

    const head = makeElement('div', 'd-flex justify-content-between align-items-center gap-2');
    const left = makeElement('div');
    const badge = makeElement(
      'span',
      `badge ${this.getStatusColor(entry.status)}`,
      `${this.getStatusIcon(entry.status)} ${displayText(entry.status)}`,
    );
    badge.style.fontSize = '0.7rem';
    left.append(
      badge,
      ' ',
      makeElement('span', 'text-info', displayText(entry.operation)),
      ' ',
      makeElement('span', 'text-muted', `@${displayText(entry.namespace)}`),
    );
    const time = makeElement('span', 'text-muted text-nowrap', LogsManager.timeOfDay(entry.timestamp));
    time.style.fontSize = '0.75rem';
    head.append(left, time);
    block.append(head, mutedLine(displayText(entry.message)));

    if (entry.duration_ms > 0) {
      const duration = mutedLine(`\u23f1 ${entry.duration_ms}ms`);
      duration.style.fontSize = '0.75rem';
      block.append(duration);
    }
    return block;
  }

  // The entry's time of day in the browser's locale; a value the date parser cannot read is
  // shown as it came, and a missing one not at all (never "Invalid Date").
  static timeOfDay(timestamp) {
    if (timestamp === undefined || timestamp === null || timestamp === '') return '';
    const time = new Date(timestamp);
    if (!Number.isNaN(time.getTime())) return time.toLocaleTimeString();
    return typeof timestamp === 'string' || typeof timestamp === 'number' ? String(timestamp) : '';
  }
}

let logsManager = null;

document.addEventListener('DOMContentLoaded', () => {
  logsManager = new LogsManager();
  logsManager.init();
  document.querySelectorAll('[data-bs-target="#tab-logs"]').forEach((button) => {
    button.addEventListener('shown.bs.tab', () => {
      logsManager.loadLogs();
      logsManager.startPolling();
    });
    button.addEventListener('hidden.bs.tab', () => logsManager.stopPolling());
  });
  window.addEventListener('beforeunload', () => logsManager.destroy());
});
