// Stands in for the browser's IntersectionObserver, which jsdom lacks, for views that draw long lists
// in steps: install it before rendering, and `reach` says the end of the drawn rows came near.
export class FakeObserver {
  static all: FakeObserver[] = [];
  constructor(readonly callback: IntersectionObserverCallback) {
    FakeObserver.all.push(this);
  }
  observe() {}
  disconnect() {
    FakeObserver.all = FakeObserver.all.filter((o) => o !== this);
  }
  static install() {
    FakeObserver.all = [];
    vi.stubGlobal("IntersectionObserver", FakeObserver);
  }
  static reach() {
    for (const o of [...FakeObserver.all]) o.callback([{ isIntersecting: true } as IntersectionObserverEntry], o as unknown as IntersectionObserver);
  }
}
