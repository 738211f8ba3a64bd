export { HistoryDialog } from './HistoryDialog';
export { makeHistoryId } from './historyLogic';
export { type History, useHistory } from './useHistory';
