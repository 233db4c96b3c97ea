// The only road to the native side: the shell injects window.__VELTRIN__ before the page runs.
const bridge = typeof window !== 'undefined' ? window.__VELTRIN__ : undefined;

export const isDesktopApp = Boolean(bridge);

// Resolves with the command's JSON reply, rejects with its error string.
export function invokeCommand(command, args) {
  if (!bridge) return Promise.reject(new Error(`${command} needs the desktop app`));
  return bridge.invoke(command, args ?? {});
}

// Resolves with the chosen folder's path, or null when the user cancelled.
export function openFolderDialog(options) {
  return invokeCommand('dialog:open', { directory: true, multiple: false, ...options });
}
