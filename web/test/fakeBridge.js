// Stands in for the shell's bridge object. Import it before any module of the page, so the
// page sees a desktop window. Each test sets the answers it needs with answer().
import { vi } from 'vitest';

export const calls = [];
let handlers = {};

export const startupAnswers = () => ({
  list_scan_roots: [],
  dashboard_stats: { folder_count: 0, file_count: 0, latest_indexed_at: null, total_size_bytes: 0 },
  list_file_extensions: [],
  list_folder_children: [],
  list_organization_actions: [],
});

// Replaces the answers: a value resolves, a function is called with the arguments and its
// result (value, promise or thrown error) is the reply; a command without one is rejected
// the way the native side rejects unknown commands.
export function answer(table) {
  handlers = { ...startupAnswers(), ...table };
  calls.length = 0;
}

export const sent = (cmd) => calls.filter((c) => c.cmd === cmd);

// A promise the test settles itself.
export function deferred() {
  let resolve;
  let reject;
  const promise = new Promise((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

window.__VELTRIN__ = {
  invoke: vi.fn((cmd, ...rest) => {
    calls.push({ cmd, args: rest[0], argCount: rest.length });
    if (!(cmd in handlers)) return Promise.reject(`Command ${cmd} not found`);
    const handler = handlers[cmd];
    try {
      return Promise.resolve(typeof handler === 'function' ? handler(rest[0]) : structuredClone(handler));
    } catch (error) {
      return Promise.reject(error);
    }
  }),
};
answer({});
