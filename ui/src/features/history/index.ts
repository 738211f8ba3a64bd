export { HistoryDialog } from './HistoryDialog';
export { makeHistoryId, newHistoryEntry, type SummarisedSession } from './historyLogic';
export { type History, useHistory } from './useHistory';
