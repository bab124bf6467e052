export { AppRoot as App } from "./root/AppRoot";
export { preloadHistoryWhenIdle } from "./root/later";
