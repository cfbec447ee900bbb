// Toast notifications and the handlers of the create and delete namespace dialogs.

const TOAST_STYLES = {
  success: { icon: 'check-circle-fill', background: 'bg-success' },
  error: { icon: 'exclamation-triangle-fill', background: 'bg-danger' },
  warning: { icon: 'exclamation-triangle-fill', background: 'bg-warning text-dark' },
  info: { icon: 'info-circle-fill', background: 'bg-primary' },
};

// Shows a self-hiding toast in the bottom right corner; the element is removed once hidden.
function showToast(message, type = 'info', duration = 4000) {
  const style = Object.hasOwn(TOAST_STYLES, type) ? TOAST_STYLES[type] : TOAST_STYLES.info;
  const toast = document.createElement('div');
  toast.id = 'toast-' + Date.now();
  toast.className = `toast align-items-center text-white ${style.background} border-0`;
  toast.setAttribute('role', 'alert');
  toast.setAttribute('aria-live', 'assertive');
  toast.setAttribute('aria-atomic', 'true');
  const body = makeElement('div', 'toast-body');
  body.append(makeIcon(`bi-${style.icon}`, 'me-2'), message);
  const close = makeElement('button', 'btn-close btn-close-white me-2 m-auto');
  close.type = 'button';
  close.setAttribute('data-bs-dismiss', 'toast');
  close.setAttribute('aria-label', 'Close');
  const row = makeElement('div', 'd-flex');
  row.append(body, close);
  toast.append(row);
  document.getElementById('toast-container').appendChild(toast);
  toast.addEventListener('hidden.bs.toast', () => toast.remove());
  new bootstrap.Toast(toast, { delay: duration }).show();
}

// The namespace named in the open delete dialog, or null.
let namespaceToDelete = null;

const NAMESPACE_NAME_PATTERN = /^[a-zA-Z0-9_-]+$/;

function showCreateNamespaceModal() {
  const modalElement = document.getElementById('createNamespaceModal');
  const nameInput = document.getElementById('ns-name-input');
  nameInput.value = '';
  document.getElementById('ns-quality-select').value = '1';
  document.getElementById('ns-create-error').classList.add('d-none');
  modalElement.addEventListener('shown.bs.modal', () => nameInput.focus(), { once: true });
  bootstrap.Modal.getOrCreateInstance(modalElement).show();
}

function showCreateError(message) {
  const errorBox = document.getElementById('ns-create-error');
  errorBox.textContent = message;
  errorBox.classList.remove('d-none');
}

async function createNamespace() {
  const name = document.getElementById('ns-name-input').value.trim();
  const quality = parseInt(document.getElementById('ns-quality-select').value, 10);
  if (!name) {
    showCreateError('Please enter a namespace name.');
    return;
  }
  if (!NAMESPACE_NAME_PATTERN.test(name)) {
    showCreateError('Invalid name. Use only alphanumeric, underscore, and hyphen.');
    return;
  }

  const restoreButton = showButtonBusy(document.getElementById('ns-create-btn'), 'Creating...');
  try {
    const result = await rpcCall('namespace.create', [name, quality]);
    if (result?.created) {
      bootstrap.Modal.getOrCreateInstance(document.getElementById('createNamespaceModal')).hide();
      showToast(`Created namespace "${name}" (Q${quality})`, 'success');
      // The new option must exist before the selector can show it.
      await loadNamespaces();
      setNamespace(name);
    } else {
      showCreateError(`Namespace "${name}" already exists.`);
    }
  } catch (e) {
    showCreateError(`Error: ${e.message}`);
  } finally {
    restoreButton();
  }
}

// The trash button: the default namespace cannot be deleted, any other opens the dialog.
function requestNamespaceDelete() {
  const ns = getNamespace();
  if (ns === 'default') {
    showToast('Cannot delete the default namespace.', 'warning');
    return;
  }
  showDeleteNamespaceModal(ns);
}

function showDeleteNamespaceModal(ns) {
  namespaceToDelete = ns;
  document.getElementById('delete-ns-name').textContent = `"${ns}"`;
  bootstrap.Modal.getOrCreateInstance(document.getElementById('deleteNamespaceModal')).show();
}

async function deleteNamespace() {
  if (namespaceToDelete === null) return;
  const ns = namespaceToDelete;
  const restoreButton = showButtonBusy(document.getElementById('ns-delete-confirm-btn'), 'Deleting...');
  try {
    const result = await rpcCall('namespace.delete', [ns]);
    bootstrap.Modal.getOrCreateInstance(document.getElementById('deleteNamespaceModal')).hide();
    if (result?.deleted) {
      // An answer without a count reports 0 documents rather than "undefined".
      showToast(`Deleted namespace "${ns}" (${result.docs_removed ?? 0} docs removed)`, 'success');
      setNamespace('default');
      await loadNamespaces();
    } else {
      showToast(`Namespace "${ns}" was not found.`, 'warning');
    }
  } catch (e) {
    showToast(`Error deleting namespace: ${e.message}`, 'error');
  } finally {
    restoreButton();
    namespaceToDelete = null;
  }
}

document.getElementById('ns-create-btn').addEventListener('click', createNamespace);
document.getElementById('ns-name-input').addEventListener('keypress', (event) => {
  if (event.key === 'Enter') document.getElementById('ns-create-btn').click();
});
document.getElementById('ns-delete-confirm-btn').addEventListener('click', deleteNamespace);
