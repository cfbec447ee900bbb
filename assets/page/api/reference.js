// API Docs tab: a reference of the daemon's JSON-RPC methods. The reference is one data file
// (method-reference.json, inlined into the page at build time and also the source of openrpc.json),
// one entry per method group, and the accordion is built from it while the page is parsed, so the
// cards cannot drift from the data. Each card carries a console (api-console.js) that calls the
// daemon only when the user sends.
//
// Parameters are { name, type, description }; a trailing "?" on a type marks an optional
// parameter. `example` is the `params` value of the example request.
const API_REFERENCE = JSON.parse(document.getElementById('api-reference-data').textContent);

// The parameter rows a card lists; parameters marked `listed: false` are only in openrpc.json.
function apiDocsListedParams(method) {
  return method.params.filter((param) => param.listed !== false);
}

// The example request as one line of JSON without spaces; every example carries the id 1.
function apiDocsExampleRequest(method) {
  return JSON.stringify({ jsonrpc: '2.0', id: 1, method: method.name, params: method.example });
}

function apiDocsMethodCard(method) {
  const card = makeElement('div', 'card mb-2');
  const header = makeElement('div', 'card-header py-1 px-2');
  header.append(makeElement('code', 'text-primary', method.name));
  const body = makeElement('div', 'card-body py-2 px-2 small');
  body.append(makeElement('p', 'mb-1', method.description));
  const listed = apiDocsListedParams(method);
  if (listed.length > 0) {
    const table = makeElement('table', 'table table-sm table-borderless mb-2');
    const rows = makeElement('tbody');
    listed.forEach(({ name, type, description }, index) => {
      const row = makeElement('tr');
      const nameCell = makeElement('td', 'text-muted ps-0', name);
      if (index === 0) nameCell.style.width = '80px';
      const typeCell = makeElement('td');
      typeCell.append(makeElement('code', '', type), ` - ${description}`);
      row.append(nameCell, typeCell);
      rows.append(row);
    });
    table.append(rows);
    body.append(table);
  }
  body.append(
    makeElement('div', 'bg-body-secondary text-body p-2 rounded font-monospace small', apiDocsExampleRequest(method)),
  );
  ApiConsole.add(method, header, body, API_REFERENCE);
  card.append(header, body);
  return card;
}

// One accordion item per group, all closed; `data-bs-parent` keeps at most one open.
function apiDocsSection(group) {
  const item = makeElement('div', 'accordion-item');
  const heading = makeElement('h2', 'accordion-header');
  const button = makeElement('button', 'accordion-button collapsed py-2');
  button.type = 'button';
  button.setAttribute('data-bs-toggle', 'collapse');
  button.setAttribute('data-bs-target', `#${group.id}`);
  button.setAttribute('aria-expanded', 'false');
  button.setAttribute('aria-controls', group.id);
  button.append(
    makeIcon(group.icon, 'me-2'),
    group.title,
    makeElement('span', 'badge bg-secondary ms-2', String(group.methods.length)),
  );
  heading.append(button);
  const section = makeElement('div', 'accordion-collapse collapse');
  section.id = group.id;
  section.setAttribute('data-bs-parent', '#api-accordion');
  const body = makeElement('div', 'accordion-body p-2');
  body.append(...group.methods.map(apiDocsMethodCard));
  section.append(body);
  item.append(heading, section);
  return item;
}

document.getElementById('api-accordion').append(...API_REFERENCE.groups.map(apiDocsSection));
