import { type HistoryEntry, call } from '../../lib/commands';

export const listHistory = () => call('list_history');
export const saveHistoryEntry = (entry: HistoryEntry) => call('save_history_entry', { entry });
export const deleteHistoryEntry = (id: string) => call('delete_history_entry', { id });
