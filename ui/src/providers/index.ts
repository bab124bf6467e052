// What Settings mounts from the service settings.
export { ProviderEditor, ServiceSettings } from "./ServiceSettings";
export { presetLabel, urlHost } from "./providerInput";
