import { useEffect, useRef, useState } from 'react';
import {
  addScanRoot,
  dashboardStats,
  isDesktopApp,
  listFolderChildren,
  listScanRoots,
  openFolderDialog,
  removeScanRoot,
  revealFile,
  scanForSearch,
  searchFiles,
} from './api.js';
import FindView from './FindView.jsx';
import { Metrics, NoticeLine, Topbar } from './Header.jsx';
import OrganizeView from './OrganizeView.jsx';
import { interpretSearch, searchOutcomeNotice } from './search.js';
import { useIndexViews } from './state/indexViews.js';
import { useNotice } from './state/notice.js';
import { useOrganize } from './state/organize.js';
import { usePending } from './state/pending.js';
import { useResults } from './state/results.js';
import { useSearchForm } from './state/searchForm.js';
import { useStableCallback } from './state/stableCallback.js';
import { ThinkingStatus } from './Thinking.jsx';

export { noticeMs } from './state/notice.js';

// Scrolls the element to the top of the window: smoothly, unless the user asked for less motion.
function bringIntoView(element) {
  const reduced = window.matchMedia?.('(prefers-reduced-motion: reduce)').matches;
  element?.scrollIntoView?.({ behavior: reduced ? 'auto' : 'smooth', block: 'start' });
}

// The page: one hook per concern holds the state, App runs the actions that span several of
// them and hands each view the fields it shows. Every action keeps its identity across
// renders, so typing in the form renders neither the results panel nor its rows again.
export default function App() {
  const { notice, showNotice, showError, dismissNotice } = useNotice();
  const index = useIndexViews();
  const { form, formActions } = useSearchForm();
  const { results, resultActions } = useResults();
  const { organize, organizeEvents } = useOrganize();
  // One acceptance at a time (its question included) and one revert per action, across views.
  const accepting = usePending();
  const reverting = usePending();
  const [isBooting, setIsBooting] = useState(true);
  const [view, setView] = useState('find');

  const { scanRoots, setScanRoots, selectedPath, setSelectedPath, refreshIndexViews } = index;

  // Each search that shows its results brings them into view; a folder choice or a reload
  // after an organize action leaves the page where it is.
  const resultsPanel = useRef(null);
  useEffect(() => {
    if (results.foundCount) bringIntoView(resultsPanel.current);
  }, [results.foundCount]);

  const loadInitialData = async () => {
    setIsBooting(true);
    try {
      const [roots, firstStats] = await Promise.all([listScanRoots(), dashboardStats()]);
      setScanRoots(roots);
      index.setStats(firstStats);
      resultActions.setFiles([]);
      await Promise.all([index.loadExtensions(), index.loadTopFolders(), organizeEvents.loadActions()]);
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

  const addFolder = useStableCallback(async () => {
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
  });

  const removeFolder = useStableCallback(async (id) => {
    try {
      setScanRoots(await removeScanRoot(id));
      showNotice('info', 'Folder removed from the index.');
      resultActions.hideResults();
      await refreshIndexViews();
    } catch (error) {
      showError(error);
    }
  });

  const runSearch = useStableCallback(async () => {
    resultActions.startSearch();
    try {
      if (!scanRoots.length) {
        showNotice('info', 'No folders selected yet. Add a folder under Look in these folders.');
        return;
      }
      const { request, status } = await interpretSearch(form, selectedPath);
      resultActions.setLastRequest(request);
      const summary = await scanForSearch(request);
      resultActions.setScanSummary(summary);
      await refreshIndexViews(selectedPath);
      const found = await searchFiles(request);
      resultActions.showFound(found);
      organizeEvents.closeSuggestions();
      const outcome = searchOutcomeNotice(found.length, status, summary.errors);
      showNotice(outcome.type, outcome.message);
    } catch (error) {
      showError(error);
    } finally {
      resultActions.endSearch();
    }
  });

  // Narrows the tiles and, once results are on show, the last search to the chosen folder,
  // without a new scan or interpretation; lastRequest keeps the folder it was made for.
  const selectFolder = useStableCallback(async (path) => {
    setSelectedPath(path);
    const { lastRequest, showResults } = results;
    const research = showResults && lastRequest !== null;
    try {
      const [children, found] = await Promise.all([
        listFolderChildren(path),
        research ? searchFiles({ ...lastRequest, folder_path: path }) : null,
      ]);
      index.setFolders(children);
      if (research) resultActions.setFiles(found);
    } catch (error) {
      showError(error);
    }
  });

  const clearSearch = useStableCallback(async () => {
    formActions.clearWords();
    setSelectedPath('');
    try {
      await index.loadTopFolders();
      formActions.clearTimes();
      resultActions.clearResults();
      organizeEvents.closeSuggestions();
      await refreshIndexViews('');
    } catch (error) {
      showError(error);
    }
  });

  const revealInFolder = useStableCallback(async (file) => {
    try {
      await revealFile(file.path);
    } catch (error) {
      showError(error);
    }
  });

  const openOrganize = useStableCallback(() => setView('organize'));

  // One object for the life of the page: its members never change.
  const findActions = useRef({
    addFolder,
    removeFolder,
    runSearch,
    selectFolder,
    clearSearch,
    revealInFolder,
    openOrganize,
  }).current;

  return (
    <main className="app-shell">
      <section className="workspace">
        <Topbar view={view} onView={setView} />
        {notice && (
          <div className="notice-dock">
            <NoticeLine notice={notice} onDismiss={dismissNotice} />
          </div>
        )}
        {isBooting && (
          <ThinkingStatus title="Veltrin is getting ready" text="Checking your saved folders and recent file index." />
        )}
        <Metrics stats={index.stats} />
        {view === 'find' ? (
          <FindView
            form={form}
            formActions={formActions}
            scanRoots={scanRoots}
            stats={index.stats}
            extensionOptions={index.extensionOptions}
            isSearching={results.isSearching}
            showResults={results.showResults}
            files={results.files}
            folders={index.folders}
            selectedPath={selectedPath}
            actions={findActions}
            resultsRef={resultsPanel}
          />
        ) : (
          <OrganizeView
            organize={organize}
            organizeEvents={organizeEvents}
            accepting={accepting}
            reverting={reverting}
            scanSummary={results.scanSummary}
            selectedPath={selectedPath}
            lastRequest={results.lastRequest}
            setFiles={resultActions.setFiles}
            refreshIndexViews={refreshIndexViews}
            showNotice={showNotice}
            showError={showError}
            onReveal={revealInFolder}
          />
        )}
      </section>
    </main>
  );
}
