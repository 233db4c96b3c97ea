import { useCallback, useState } from 'react';
import { dashboardStats, listFileExtensions, listFolderChildren } from '../api.js';
import { builtInExtensions, mergeExtensions } from '../format.js';
import { useStableCallback } from './stableCallback.js';

// The scan roots and the views of the index: the metrics, the file types offered, and the
// folder filter's tiles with its chosen folder.
export function useIndexViews() {
  const [scanRoots, setScanRoots] = useState([]);
  const [stats, setStats] = useState(null);
  const [extensionOptions, setExtensionOptions] = useState(builtInExtensions);
  const [folders, setFolders] = useState([]);
  const [selectedPath, setSelectedPath] = useState('');

  const loadExtensions = useCallback(async () => setExtensionOptions(mergeExtensions(await listFileExtensions())), []);
  const loadTopFolders = useCallback(async () => setFolders(await listFolderChildren(null)), []);

  // All three views change together, or none does.
  const refreshIndexViews = useStableCallback(async (folder = selectedPath) => {
    const [newStats, extensions, children] = await Promise.all([
      dashboardStats(),
      listFileExtensions(),
      listFolderChildren(folder),
    ]);
    setStats(newStats);
    setExtensionOptions(mergeExtensions(extensions));
    setFolders(children);
  });

  return {
    scanRoots,
    setScanRoots,
    stats,
    setStats,
    extensionOptions,
    folders,
    setFolders,
    selectedPath,
    setSelectedPath,
    loadExtensions,
    loadTopFolders,
    refreshIndexViews,
  };
}
