// The page reaches the native side only through these wrappers. In the desktop window the
// shell injects window.__VELTRIN__ before any script runs; in a plain browser it is absent.
const bridge = typeof window !== 'undefined' ? window.__VELTRIN__ : undefined;

export const isDesktopApp = Boolean(bridge);

export const desktopOnlyMessage = 'This action is available in the Veltrin desktop app.';

// No fallback means the call fails outside the desktop window.
const noFallback = Symbol('no fallback');

// Resolves with the command's JSON reply, rejects with its error string. Outside the desktop
// window nothing is sent: the fallback answers, or the call fails with an Error.
export function invokeCommand(command, args, fallback = noFallback) {
  if (!bridge) {
    if (fallback === noFallback) return Promise.reject(new Error(desktopOnlyMessage));
    return Promise.resolve(typeof fallback === 'function' ? fallback() : fallback);
  }
  return args === undefined ? bridge.invoke(command) : bridge.invoke(command, args);
}

// Empty text and absent values go out as null.
const textOrNull = (text) => (text ? text : null);

export const listScanRoots = () => invokeCommand('list_scan_roots', undefined, () => []);
export const addScanRoot = (path) => invokeCommand('add_scan_root', { path });
export const removeScanRoot = (id) => invokeCommand('remove_scan_root', { id });
export const scanForSearch = (request) => invokeCommand('scan_for_search', { request });
export const searchFiles = (request) => invokeCommand('search_files', { request }, () => []);
export const aiInterpretSearch = (description) =>
  invokeCommand('ai_interpret_search', { description }, () => ({ keywords: null, extensions: [], rough_time: null }));
export const dashboardStats = () =>
  invokeCommand('dashboard_stats', undefined, () => ({
    folder_count: 0,
    file_count: 0,
    latest_indexed_at: null,
    total_size_bytes: 0,
  }));
export const listFileExtensions = () => invokeCommand('list_file_extensions', undefined, () => []);
export const listFolderChildren = (parentPath) =>
  invokeCommand('list_folder_children', { parentPath: textOrNull(parentPath) }, () => []);
export const aiCleanupSuggestions = () => invokeCommand('ai_cleanup_suggestions', { limit: 8 }, () => []);
export const executeCleanupSuggestion = (suggestion, remark) =>
  invokeCommand('execute_cleanup_suggestion', { suggestion, remark: textOrNull(remark) });
export const listOrganizationActions = () => invokeCommand('list_organization_actions', undefined, () => []);
export const revertOrganizationAction = (id) => invokeCommand('revert_organization_action', { id }, () => []);
export const revealFile = (path) => invokeCommand('reveal_file', { path });

// The shell's native folder picker. Resolves with the chosen folder's path, or null when the
// user cancelled (any answer that is not a text).
export async function openFolderDialog(options) {
  const answer = await invokeCommand('dialog:open', options);
  return typeof answer === 'string' ? answer : null;
}

// What a failed command has to say: an Error's own message (as invokeCommand makes outside
// the window), otherwise the rejected value itself, the native side's error string.
export function errorText(error) {
  return error instanceof Error ? error.message : String(error);
}
