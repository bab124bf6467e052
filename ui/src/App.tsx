export { AppRoot as App } from "./root/AppRoot";
