// View tests drive whole dialogs and pages with typed input; on a machine busy with builds they
// need more time than the default test limit, which is tuned for small units (the wait limit is
// raised for every test in setup.ts).
vi.setConfig({ testTimeout: 30_000 });
