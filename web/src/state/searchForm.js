import { useMemo, useReducer } from 'react';

const initialForm = {
  keywordsInput: '',
  descriptionInput: '',
  selectedExtensions: [],
  roughTime: '',
  dateFrom: '',
  dateTo: '',
  advancedOpen: false,
  fileTypeMenuOpen: false,
};

function formReducer(form, change) {
  switch (change.type) {
    case 'set':
      return { ...form, [change.field]: change.value };
    case 'toggleExtension': {
      const chosen = form.selectedExtensions;
      const { extension } = change;
      return {
        ...form,
        selectedExtensions: chosen.includes(extension) ? chosen.filter((t) => t !== extension) : [...chosen, extension],
      };
    }
    // Clear empties the words and types first and the times only once the top folders
    // have loaded, so the two go separately.
    case 'clearWords':
      return { ...form, keywordsInput: '', descriptionInput: '', selectedExtensions: [] };
    case 'clearTimes':
      return { ...form, roughTime: '', dateFrom: '', dateTo: '' };
    default:
      return form;
  }
}

// The search form as typed, with the disclosure and menu it opens; `formActions` keeps its
// identity, so typing hands the views nothing new but the form.
export function useSearchForm() {
  const [form, dispatch] = useReducer(formReducer, initialForm);
  const formActions = useMemo(
    () => ({
      setField: (field, value) => dispatch({ type: 'set', field, value }),
      toggleExtension: (extension) => dispatch({ type: 'toggleExtension', extension }),
      clearWords: () => dispatch({ type: 'clearWords' }),
      clearTimes: () => dispatch({ type: 'clearTimes' }),
    }),
    [],
  );
  return { form, formActions };
}
