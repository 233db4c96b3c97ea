// One recording stand-in per event of the Organize view's state, named as the page names them.
import { vi } from 'vitest';
import { organizeEvents } from '../src/state/organize.js';

export const eventStubs = () => Object.fromEntries(Object.keys(organizeEvents(() => {})).map((name) => [name, vi.fn()]));
