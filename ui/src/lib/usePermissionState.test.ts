import { act, renderHook, waitFor } from "@testing-library/react";
import { FakeBackend } from "@/test/fakeBackend";
import { initialStoreData, useAppStore } from "./store";
import { usePermissionState } from "./usePermissionState";

let backend: FakeBackend;

beforeEach(() => {
  backend = new FakeBackend().install("main");
  useAppStore.setState({ ...initialStoreData(), settings: { ...backend.model.settings, mainShortcut: "Alt+Space" } });
});

describe("usePermissionState", () => {
  it("starts unknown and reads both permissions when it mounts", async () => {
    backend.model.accessibility = false;
    backend.model.inputMonitoringMissing = true;
    const { result } = renderHook(() => usePermissionState());
    expect(result.current.accessibility).toBeNull();
    await waitFor(() => expect(result.current.accessibility).toBe(false));
    expect(result.current.inputMonitoringMissing).toBe(true);
    expect(backend.callsOf("globe_key_taken")).toHaveLength(0);
  });

  it("asks about the Globe key only while Fn is the shortcut", async () => {
    backend.model.globeKeyTaken = true;
    const { result } = renderHook(() => usePermissionState());
    await waitFor(() => expect(backend.callsOf("input_monitoring_missing")).toHaveLength(1));
    act(() => useAppStore.setState({ settings: { ...useAppStore.getState().settings!, mainShortcut: "Fn" } }));
    await waitFor(() => expect(result.current.globeKeyTaken).toBe(true));
    act(() => useAppStore.setState({ settings: { ...useAppStore.getState().settings!, mainShortcut: "Alt+Space" } }));
    await waitFor(() => expect(result.current.globeKeyTaken).toBe(false));
    expect(backend.callsOf("globe_key_taken")).toHaveLength(1);
  });

  it("checks again when the window gets the focus", async () => {
    const { result } = renderHook(() => usePermissionState());
    await waitFor(() => expect(result.current.accessibility).toBe(true));
    backend.model.inputMonitoringMissing = true;
    act(() => void window.dispatchEvent(new Event("focus")));
    await waitFor(() => expect(result.current.inputMonitoringMissing).toBe(true));
    expect(backend.callsOf("accessibility_granted")).toHaveLength(2);
  });

  it("reads failed checks as unknown and not missing", async () => {
    backend.model.inputMonitoringMissing = true;
    backend.fail("accessibility_granted", "no", Infinity);
    backend.fail("input_monitoring_missing", "no", Infinity);
    const { result } = renderHook(() => usePermissionState());
    await waitFor(() => expect(backend.callsOf("input_monitoring_missing")).toHaveLength(1));
    await act(async () => {});
    expect(result.current.accessibility).toBeNull();
    expect(result.current.inputMonitoringMissing).toBe(false);
  });
});
