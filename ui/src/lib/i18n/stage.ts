// The words of a run's stages in both languages, part of each side's interface texts (en.ts, zh.ts).
// Kept apart so that the overlay's pill, which shows nothing else, can read them without the rest.
export const stageTexts = {
  en: {
    done: "done",
    failed: "failed",
    transcribing: "transcribing…",
  },
  zh: {
    done: "完成",
    failed: "失败",
    transcribing: "正在识别…",
  },
};
