import { useEffect, useRef, useState } from 'react';
import {
  addScanRoot,
  dashboardStats,
  errorText,
  isDesktopApp,
  listFileExtensions,
  listFolderChildren,
  listOrganizationActions,
  listScanRoots,
  openFolderDialog,
  removeScanRoot,
  revealFile,
  scanForSearch,
  searchFiles,
} from './api.js';
import FindView from './FindView.jsx';
import { builtInExtensions, mergeExtensions } from './format.js';
import { Metrics, NoticeLine, Topbar } from './Header.jsx';
import OrganizeView from './OrganizeView.jsx';
import { interpretSearch, searchOutcomeNotice } from './search.js';
import { ThinkingStatus } from './Thinking.jsx';

export const noticeMs = 15000;

export default function App() {
  const [scanRoots, setScanRoots] = useState([]);
  const [files, setFiles] = useState([]);
  const [stats, setStats] = useState(null);
  const [scanSummary, setScanSummary] = useState(null);
  const [suggestions, setSuggestions] = useState([]);
  const [actions, setActions] = useState([]);
  const [lastRequest, setLastRequest] = useState(null);
  const [notice, setNotice] = useState(null);
  const [isBooting, setIsBooting] = useState(true);
  const [isSearching, setIsSearching] = useState(false);
  const [isLoadingSuggestions, setIsLoadingSuggestions] = useState(false);
  const [applyingId, setApplyingId] = useState(null);
  const [showResults, setShowResults] = useState(false);
  const [suggestionsOpen, setSuggestionsOpen] = useState(false);
  const [advancedOpen, setAdvancedOpen] = useState(false);
  const [view, setView] = useState('find');
  const [keywordsInput, setKeywordsInput] = useState('');
  const [descriptionInput, setDescriptionInput] = useState('');
  const [selectedExtensions, setSelectedExtensions] = useState([]);
  const [fileTypeMenuOpen, setFileTypeMenuOpen] = useState(false);
  const [extensionOptions, setExtensionOptions] = useState(builtInExtensions);
  const [folders, setFolders] = useState([]);
  const [selectedPath, setSelectedPath] = useState('');
  const [roughTime, setRoughTime] = useState('');
  const [dateFrom, setDateFrom] = useState('');
  const [dateTo, setDateTo] = useState('');

  // Each new notice, even with the same text, stays its own 15 s.
  useEffect(() => {
    if (!notice) return undefined;
    const timer = setTimeout(() => setNotice(null), noticeMs);
    return () => clearTimeout(timer);
  }, [notice]);

  const showNotice = (type, message) => setNotice({ type, message });
  const showError = (error) => showNotice('error', errorText(error));

  const loadExtensions = async () => setExtensionOptions(mergeExtensions(await listFileExtensions()));
  const loadTopFolders = async () => setFolders(await listFolderChildren(null));
  const loadActions = async () => setActions(await listOrganizationActions());

  // All three views change together, or none does.
  const refreshIndexViews = async (folder = selectedPath) => {
    const [newStats, extensions, children] = await Promise.all([
      dashboardStats(),
      listFileExtensions(),
      listFolderChildren(folder),
    ]);
    setStats(newStats);
    setExtensionOptions(mergeExtensions(extensions));
    setFolders(children);
  };

  const loadInitialData = async () => {
    setIsBooting(true);
    try {
      const [roots, firstStats] = await Promise.all([listScanRoots(), dashboardStats()]);
      setScanRoots(roots);
      setStats(firstStats);
      setFiles([]);
      await Promise.all([loadExtensions(), loadTopFolders(), loadActions()]);
    } catch (error) {
      showError(error);
    } finally {
      setIsBooting(false);
    }
  };

  // Once per page, also under StrictMode's second effect run.
  const started = useRef(false);
  useEffect(() => {
    if (started.current) return;
    started.current = true;
    loadInitialData();
  }, []);

  const form = { keywordsInput, descriptionInput, selectedExtensions, roughTime, dateFrom, dateTo };

  const addFolder = async () => {
    if (!isDesktopApp) {
      showNotice('info', 'Folder selection works in the Veltrin desktop app window.');
      return;
    }
    try {
      const path = await openFolderDialog({ directory: true, multiple: false, title: 'Choose a folder to scan' });
      if (path === null) return;
      setScanRoots(await addScanRoot(path));
      showNotice('success', 'Folder added. It will be checked when you search.');
      await refreshIndexViews('');
    } catch (error) {
      showError(error);
    }
  };

  const removeFolder = async (id) => {
    try {
      setScanRoots(await removeScanRoot(id));
      showNotice('info', 'Folder removed from the index.');
      setFiles([]);
      setShowResults(false);
      await refreshIndexViews();
    } catch (error) {
      showError(error);
    }
  };

  const toggleExtension = (type) =>
    setSelectedExtensions((chosen) => (chosen.includes(type) ? chosen.filter((t) => t !== type) : [...chosen, type]));

  const runSearch = async () => {
    setIsSearching(true);
    setScanSummary(null);
    try {
      if (!scanRoots.length) {
        showNotice('info', 'No folders selected yet. Add a folder under Look in these folders.');
        return;
      }
      const { request, status } = await interpretSearch(form, selectedPath);
      setLastRequest(request);
      const summary = await scanForSearch(request);
      setScanSummary(summary);
      await refreshIndexViews(selectedPath);
      const results = await searchFiles(request);
      setFiles(results);
      setSuggestions([]);
      setSuggestionsOpen(false);
      setShowResults(true);
      setNotice(searchOutcomeNotice(results.length, status, summary.errors));
    } catch (error) {
      showError(error);
    } finally {
      setIsSearching(false);
    }
  };

  // Narrows the tiles and, once results are on show, the last search to the chosen folder,
  // without a new scan or interpretation; lastRequest keeps the folder it was made for.
  const selectFolder = async (path) => {
    setSelectedPath(path);
    const research = showResults && lastRequest !== null;
    try {
      const [children, results] = await Promise.all([
        listFolderChildren(path),
        research ? searchFiles({ ...lastRequest, folder_path: path }) : null,
      ]);
      setFolders(children);
      if (research) setFiles(results);
    } catch (error) {
      showError(error);
    }
  };

  const clearSearch = async () => {
    setKeywordsInput('');
    setDescriptionInput('');
    setSelectedExtensions([]);
    setSelectedPath('');
    try {
      await loadTopFolders();
      setRoughTime('');
      setDateFrom('');
      setDateTo('');
      setFiles([]);
      setSuggestions([]);
      setLastRequest(null);
      setScanSummary(null);
      setSuggestionsOpen(false);
      setShowResults(false);
      await refreshIndexViews('');
    } catch (error) {
      showError(error);
    }
  };

  const revealInFolder = async (file) => {
    try {
      await revealFile(file.path);
    } catch (error) {
      showError(error);
    }
  };

  const page = {
    scanRoots,
    files,
    setFiles,
    stats,
    scanSummary,
    suggestions,
    setSuggestions,
    actions,
    setActions,
    lastRequest,
    isSearching,
    isLoadingSuggestions,
    setIsLoadingSuggestions,
    applyingId,
    setApplyingId,
    showResults,
    suggestionsOpen,
    setSuggestionsOpen,
    advancedOpen,
    setAdvancedOpen,
    setView,
    keywordsInput,
    setKeywordsInput,
    descriptionInput,
    setDescriptionInput,
    selectedExtensions,
    setSelectedExtensions,
    fileTypeMenuOpen,
    setFileTypeMenuOpen,
    extensionOptions,
    folders,
    selectedPath,
    roughTime,
    setRoughTime,
    dateFrom,
    setDateFrom,
    dateTo,
    setDateTo,
  };
  const shared = { showNotice, showError, loadActions, refreshIndexViews, revealInFolder };
  const findActions = {
    addFolder,
    removeFolder,
    toggleExtension,
    runSearch,
    selectFolder,
    clearSearch,
    revealInFolder,
  };

  return (
    <main className="app-shell">
      <section className="workspace">
        <Topbar view={view} onView={setView} />
        {notice && <NoticeLine notice={notice} onDismiss={() => setNotice(null)} />}
        {isBooting && (
          <ThinkingStatus title="Veltrin is getting ready" text="Checking your saved folders and recent file index." />
        )}
        <Metrics stats={stats} />
        {view === 'find' ? (
          <FindView page={page} actions={findActions} />
        ) : (
          <OrganizeView page={page} shared={shared} />
        )}
      </section>
    </main>
  );
}
