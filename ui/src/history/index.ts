// What other views mount from History.
export { HistoryPage, HistoryView, ViewSwitch, HISTORY_VIEW_KEY, storeHistoryLayout } from "./HistoryPage";
export { DayHeader, RecordingPlayer, TakeRow } from "./TakeRow";
export { FolderSidebar } from "./FolderSidebar";
export { UsageCalendar } from "./UsageCalendar";
export { ShareImageDialog } from "./ShareImageDialog";
export { renderShareImage, type ShareCard } from "./shareImage";
export { dayHeading, flattenFolders, formatTakeDuration, formatTakeTime, setDragLabel, DRAG_TYPE } from "./takeFormat";
