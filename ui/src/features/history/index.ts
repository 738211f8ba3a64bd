export { HistoryDialog } from './HistoryDialog';
export { makeHistoryId, newHistoryEntry } from './historyLogic';
export { type History, useHistory } from './useHistory';
