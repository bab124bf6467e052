// View tests drive whole dialogs and pages with typed input; on a machine busy with builds they
// need more time than the defaults, which are tuned for small units.
import { configure } from "@testing-library/react";

vi.setConfig({ testTimeout: 30_000 });
configure({ asyncUtilTimeout: 5_000 });
