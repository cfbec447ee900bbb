// Browser storage that may refuse access: blocked site data and some embedded frames make even
// reading `localStorage` throw. Every read and write of the page goes through these two, so the
// page then runs on its defaults and remembers nothing, instead of stopping.

function readStorage(key, store = 'localStorage') {
  try {
    return window[store].getItem(key);
  } catch (err) {
    console.warn(`[Storage] ${store} unavailable:`, err);
    return null;
  }
}

function writeStorage(key, value, store = 'localStorage') {
  try {
    window[store].setItem(key, value);
  } catch (err) {
    console.warn(`[Storage] ${store} unavailable:`, err);
  }
}

function removeStorage(key, store = 'localStorage') {
  try {
    window[store].removeItem(key);
  } catch (err) {
    console.warn(`[Storage] ${store} unavailable:`, err);
  }
}
