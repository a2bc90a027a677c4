// oidc-provider announces on the console every development default it runs
// with (in-memory storage, generated keys, default policies, the Node.js
// version); for a test peer those are the point, so the announcements are
// dropped. Imported before oidc-provider, which warns as it loads.
for (const method of ['warn', 'info']) {
  const original = console[method].bind(console);
  console[method] = (first, ...rest) => {
    if (typeof first === 'string' && first.includes('oidc-provider ')) return;
    original(first, ...rest);
  };
}
