// Building blocks every panel script uses to put things on screen. Values are inserted as text
// (textContent, text nodes); escapeHtml is for the few templates whose markup is the point, such as
// the statistics cards and the result cards of the work tabs.

const HTML_ESCAPES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };

function escapeHtml(s) {
  return String(s).replace(/[&<>"']/g, (c) => HTML_ESCAPES[c]);
}

// Text of a value for display: a missing value shows nothing rather than "undefined".
function displayText(value) {
  return value === undefined || value === null ? '' : String(value);
}

// An element with `className` (unless empty) and `text` as its content (unless undefined).
function makeElement(tag, className, text) {
  const element = document.createElement(tag);
  if (className) element.className = className;
  if (text !== undefined) element.textContent = text;
  return element;
}

// An SVG element with `attributes` (values as strings) and `text` as its content (unless undefined).
function makeSvgElement(tag, attributes, text) {
  const element = document.createElementNS('http://www.w3.org/2000/svg', tag);
  for (const [name, value] of Object.entries(attributes)) element.setAttribute(name, String(value));
  if (text !== undefined) element.textContent = text;
  return element;
}

// A Bootstrap icon by name ("bi-check-circle"), followed by `extraClass` (its spacing, its
// colour). Icons are decoration, hidden from assistive technology (decorative-icons.js does the
// same for icons that come with markup).
function makeIcon(name, extraClass = 'me-1') {
  const icon = makeElement('i', `bi ${name} ${extraClass}`);
  icon.setAttribute('aria-hidden', 'true');
  return icon;
}

// A muted line of text; `extraClass` adds classes such as "small" or "text-center".
function mutedLine(text, extraClass = '') {
  return makeElement('div', extraClass ? `text-muted ${extraClass}` : 'text-muted', text);
}

// A Bootstrap alert: `className` after "alert" (its colour and spacing), an icon, then `content`
// (nodes or strings, strings as text).
function alertBox(className, icon, ...content) {
  const box = makeElement('div', `alert ${className}`);
  box.append(makeIcon(icon), ...content);
  return box;
}

// An alert with a heading and a list of lines (as text): the first `most` of them, then "and N
// more". `listClass` names the list for styles and tests; `itemClass` is each line's class.
function alertList(
  className,
  icon,
  heading,
  lines,
  { most = Infinity, listClass = '', itemClass = 'text-break' } = {},
) {
  const box = alertBox(className, icon, heading);
  const list = makeElement('ul', listClass ? `mb-0 ${listClass}` : 'mb-0');
  lines.slice(0, most).forEach((line) => list.append(makeElement('li', itemClass, line)));
  if (lines.length > most) list.append(makeElement('li', '', `and ${lines.length - most} more`));
  box.append(list);
  return box;
}

// Replaces the whole content of a panel with one warning box holding `message`.
function renderPanelError(containerId, message) {
  const container = document.getElementById(containerId);
  if (!container) return;
  container.replaceChildren(alertBox('alert-warning small mb-0', 'bi-exclamation-triangle', message));
}

// A small spinner for a running call; the text beside it says what runs.
function busySpinner(spacing) {
  const spinner = makeElement('span', `spinner-border spinner-border-sm ${spacing}`);
  spinner.setAttribute('role', 'status');
  spinner.setAttribute('aria-hidden', 'true');
  return spinner;
}

// A button's content: the icon `icon` (or none) before `label`.
function setButtonLabel(button, label, icon) {
  button.replaceChildren(...(icon ? [makeIcon(icon)] : []), label);
}

// Puts a button into its busy look while a call runs: disabled, with `text` after a small spinner
// or after the icon `icon`. Returns a function that gives the button back the content it had and
// enables it again.
function showButtonBusy(button, text, icon = null) {
  const kept = [...button.childNodes];
  button.disabled = true;
  if (icon) setButtonLabel(button, text, icon);
  else button.replaceChildren(busySpinner('me-1'), text);
  return () => {
    button.disabled = false;
    button.replaceChildren(...kept);
  };
}
