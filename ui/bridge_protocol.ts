// The bridge's protocol as the page sees it: every command the page may call, with its
// arguments and result, every event the core sends, with its payload, and every store
// the core publishes, with its initial record.
// Generated from ui/bridge_protocol.h by ui/tools/bridge_protocol_ts: do not edit. The
// build fails while the two differ; `cmake --build build --target bridge_protocol_update`
// writes this file anew.

export type Json = null | boolean | number | string | Json[] | { [key: string]: Json };

export interface Commands {
  "plugin:event|listen": {
    args: { event: string; target?: { [key: string]: Json } | null; handler: number };
    result: number;
  };
  "plugin:event|unlisten": {
    args: { event: string; eventId: number };
    result: null;
  };
  "plugin:opener|open_url": {
    args: { url: string; with?: string | null };
    result: null;
  };
  "plugin:window|set_fullscreen": {
    args: { fullscreen: boolean };
    result: null;
  };
  "plugin:window|is_fullscreen": {
    args: Record<string, never>;
    result: boolean;
  };
  "plugin:app|first_paint": {
    args: Record<string, never>;
    result: null;
  };
  "plugin:app|cards_drawn": {
    args: Record<string, never>;
    result: null;
  };
  "state|sync": {
    args: Record<string, never>;
    result: null;
  };
  "atoms|setActive": {
    args: { id?: string | null };
    result: null;
  };
  "atoms|toggleCollapse": {
    args: { id: string };
    result: null;
  };
  "atoms|toggleCluster": {
    args: { id: string };
    result: null;
  };
  "atoms|setSkiaActive": {
    args: { active: boolean };
    result: null;
  };
  "clipboard|startDrop": {
    args: { index: number };
    result: null;
  };
  "app|keyDown": {
    args: { key: string; ctrlKey: boolean; shiftKey: boolean; altKey: boolean; metaKey: boolean; inTextField: boolean };
    result: null;
  };
  "app|newSession": {
    args: Record<string, never>;
    result: null;
  };
  "app|undo": {
    args: Record<string, never>;
    result: null;
  };
  "app|redo": {
    args: Record<string, never>;
    result: null;
  };
  "app|toggleHistory": {
    args: Record<string, never>;
    result: null;
  };
  "app|setHistoryOpen": {
    args: { open: boolean };
    result: null;
  };
  "app|setSettingsOpen": {
    args: { open: boolean };
    result: null;
  };
  "app|setHelpVisible": {
    args: { visible: boolean };
    result: null;
  };
  "app|chooseExtractMode": {
    args: { mode: string };
    result: null;
  };
  "app|cancelExtract": {
    args: Record<string, never>;
    result: null;
  };
  "app|setExtractIncludeNoise": {
    args: { include: boolean };
    result: null;
  };
  "app|setShowMedia": {
    args: { show: boolean };
    result: null;
  };
  "app|setCoarsePointer": {
    args: { coarse: boolean };
    result: null;
  };
  "card|click": {
    args: { id: string };
    result: null;
  };
  "card|shown": {
    args: { id: string };
    result: null;
  };
  "card|expand": {
    args: { id: string };
    result: null;
  };
  "card|deepSearch": {
    args: { id: string };
    result: null;
  };
  "card|toggleHead": {
    args: { id: string };
    result: null;
  };
  "card|toggleRelevant": {
    args: { id: string };
    result: null;
  };
  "card|togglePalette": {
    args: { id: string };
    result: null;
  };
  "card|setColor": {
    args: { id: string; color?: string | null };
    result: null;
  };
  "card|propagateColor": {
    args: { id: string };
    result: null;
  };
  "card|startEditing": {
    args: { id: string };
    result: null;
  };
  "card|setEditTexts": {
    args: { id: string; title: string; body: string };
    result: null;
  };
  "card|toggleEditFullscreen": {
    args: { id: string };
    result: null;
  };
  "card|saveEdit": {
    args: { id: string; title: string; body: string };
    result: null;
  };
  "card|cancelEdit": {
    args: { id: string };
    result: null;
  };
  "card|openInsertMenu": {
    args: { id: string };
    result: null;
  };
  "card|cancelInsert": {
    args: { id: string };
    result: null;
  };
  "card|insertAbove": {
    args: { id: string };
    result: null;
  };
  "card|insertChild": {
    args: { id: string };
    result: null;
  };
  "card|intercalate": {
    args: { id: string };
    result: null;
  };
  "card|requestDelete": {
    args: { id: string; hasChildren: boolean };
    result: null;
  };
  "card|cancelDelete": {
    args: { id: string };
    result: null;
  };
  "card|deleteKeepChain": {
    args: { id: string };
    result: null;
  };
  "card|deleteAll": {
    args: { id: string };
    result: null;
  };
  "card|copy": {
    args: { id: string };
    result: null;
  };
  "card|close": {
    args: { id: string };
    result: null;
  };
  "card|retryUnstructured": {
    args: { id: string };
    result: null;
  };
  "card|keepAsIs": {
    args: { id: string };
    result: null;
  };
  "updateDialog|install": {
    args: Record<string, never>;
    result: null;
  };
  "updateDialog|dismiss": {
    args: Record<string, never>;
    result: null;
  };
  "inputBar|setPopupOpen": {
    args: { open: boolean };
    result: null;
  };
  "inputBar|setInputText": {
    args: { text: string };
    result: null;
  };
  "inputBar|send": {
    args: Record<string, never>;
    result: null;
  };
  "inputBar|keyDown": {
    args: { key: string; ctrlKey: boolean; shiftKey: boolean; altKey: boolean; metaKey: boolean; inTextField: boolean };
    result: null;
  };
  "searchBox|open": {
    args: Record<string, never>;
    result: null;
  };
  "searchBox|setText": {
    args: { text: string };
    result: null;
  };
  "searchBox|keyDown": {
    args: { key: string };
    result: null;
  };
  "searchBox|openHit": {
    args: { index: number };
    result: null;
  };
  "searchBox|close": {
    args: Record<string, never>;
    result: null;
  };
}

export interface Events {
  "korvi://fullscreen": boolean;
  "korvi://extract": { html: string; source_url: string | null; source_title: string | null };
  "korvi://state": StatePatch[];
}

// The stores published whole: their records.
export interface Stores {
  "sessions": { sortedSessions: { id: string; title: string; created_at: number; updated_at: number; pinned: boolean; token_count: number; origin: string; query: string | null; url: string | null; subtitle: string | null; parserMode: string | null }[]; activeSessionId: string | null; activeModel: string; tokenBudget: number; tokenWarning: boolean };
  "history": { canUndo: boolean; canRedo: boolean };
  "skia": { sessionLinks: { id: string; from_id: string; to_id: string; session_id: string; note: string | null }[]; linkSourceId: string | null };
  "view": { activeAtomId: string | null; expandedAtomId: string | null; headAtomId: string | null; collapsedAtomIds: string[]; clusterAtomIds: string[]; insertingAtomId: string | null; lightningTarget: { atomId: string; tick: number } | null; skiaActive: boolean };
  "expansions": { deepParsingIds: string[]; retryingIds: string[]; lastDeepParseParentId: string | null };
  "clipboard": { entries: { rootTitle: string; atomCount: number; timestamp: number }[]; pendingDropIndex: number | null };
  "settings": { defaultModel: string; tokenBudget: number; noiseDefault: boolean; accurateNoise: boolean; parserProvider: string; parserModel: string; parserMode: string; claudeChatModel: string; gptChatModel: string; geminiChatModel: string; ollamaChatModel: string; forceTouch: boolean; showButtonLabels: boolean; syntacticDeep: boolean; showMedia: boolean; previewDescription: boolean };
  "usage": { lifetime: { chatInput: number; chatOutput: number; parserInput: number; parserOutput: number }; sinceStart: { chatInput: number; chatOutput: number; parserInput: number; parserOutput: number } };
  "search": { query: string; results: { session_id: string; session_title: string; session_updated_at: number; hits: { atom_id: string; title: { text: string; match: boolean }[]; snippet: { text: string; match: boolean }[] }[] }[]; searching: boolean; nothingFound: boolean };
  "app": { started: boolean; historyOpen: boolean; settingsOpen: boolean; helpVisible: boolean; includeNoise: boolean; isLoading: boolean; isInputThinking: boolean; extractPopupOpen: boolean; extractTitle: string | null; extractIncludeNoise: boolean; availableUpdate: { rid: number; currentVersion: string; version: string; date: string | null; body: string | null } | null; activeSessionHasAtoms: boolean; parserModeLabel: string; parserModeShown: boolean; inputBarShown: boolean; tokenBannerShown: boolean; touchMode: boolean; theme: string; keyBindings: { key: string; ctrl: boolean | null; shift: boolean | null; alt: boolean | null; meta: boolean | null; inTextFields: boolean; preventDefault: boolean }[] };
  "card": { open: { id: string; mode: string; paletteOpen: boolean; editFullscreen: boolean; editTitle: string; editBody: string; pageMedia: { type: string; url: string; alt: string | null; text: string | null; og: boolean; glyph: string; label: string }[]; bodyImages: { type: string; url: string; alt: string | null; text: string | null; og: boolean; glyph: string; label: string }[]; bodyLinks: { type: string; url: string; alt: string | null; text: string | null; og: boolean; glyph: string; label: string }[] } | null; shadow: { allBut: boolean; ids: string[] } };
  "updateDialog": { installing: boolean; statusText: string; progress: number; failed: boolean };
  "inputBar": { inputText: string; popupOpen: boolean; sending: boolean; canSend: boolean; keyBindings: { key: string; ctrl: boolean | null; shift: boolean | null; alt: boolean | null; meta: boolean | null; inTextFields: boolean; preventDefault: boolean }[] };
  "searchBox": { open: boolean; text: string; groups: { sessionId: string; title: string; date: string; hits: { atomId: string; title: { text: string; match: boolean }[]; snippet: { text: string; match: boolean }[]; index: number }[] }[]; selected: number | null; searching: boolean; nothingFound: boolean; focusRequest: number };
}

// The stores published as collections: the record of one row.
export interface Collections {
  "atoms": { id: string; title: string; body: string; parent_id: string | null; session_id: string; timestamp: number; noise: boolean; depth: number; children_parsed: boolean; x: number | null; y: number | null; color: string | null; relevant: boolean; unstructured: boolean; displayTitle: string; hasDistinctBody: boolean; expandable: boolean };
}

export type StatePatch =
  | { [K in keyof Stores]: { store: K; value: Stores[K] } }[keyof Stores]
  | {
      [K in keyof Collections]: {
        store: K;
        reset: boolean;
        upsert: Collections[K][];
        remove: string[];
        order: string[] | null;
      };
    }[keyof Collections];

// What each whole store holds until the core has published it.
export const initialStores: Stores = {
  "app": {
    "activeSessionHasAtoms": false,
    "availableUpdate": null,
    "extractIncludeNoise": true,
    "extractPopupOpen": false,
    "extractTitle": null,
    "helpVisible": false,
    "historyOpen": false,
    "includeNoise": true,
    "inputBarShown": true,
    "isInputThinking": false,
    "isLoading": false,
    "keyBindings": [],
    "parserModeLabel": "",
    "parserModeShown": false,
    "settingsOpen": false,
    "started": false,
    "theme": "dark",
    "tokenBannerShown": false,
    "touchMode": false
  },
  "card": {
    "open": null,
    "shadow": {
      "allBut": false,
      "ids": []
    }
  },
  "clipboard": {
    "entries": [],
    "pendingDropIndex": null
  },
  "expansions": {
    "deepParsingIds": [],
    "lastDeepParseParentId": null,
    "retryingIds": []
  },
  "history": {
    "canRedo": false,
    "canUndo": false
  },
  "inputBar": {
    "canSend": false,
    "inputText": "",
    "keyBindings": [],
    "popupOpen": false,
    "sending": false
  },
  "search": {
    "nothingFound": false,
    "query": "",
    "results": [],
    "searching": false
  },
  "searchBox": {
    "focusRequest": 0,
    "groups": [],
    "nothingFound": false,
    "open": false,
    "searching": false,
    "selected": null,
    "text": ""
  },
  "sessions": {
    "activeModel": "",
    "activeSessionId": null,
    "sortedSessions": [],
    "tokenBudget": 0.0,
    "tokenWarning": false
  },
  "settings": {
    "accurateNoise": false,
    "claudeChatModel": "claude-sonnet-4-20250514",
    "defaultModel": "claude",
    "forceTouch": false,
    "geminiChatModel": "gemini-2.0-flash",
    "gptChatModel": "gpt-4o-mini",
    "noiseDefault": true,
    "ollamaChatModel": "qwen3:4b",
    "parserMode": "manual",
    "parserModel": "claude-haiku-4-5-20251001",
    "parserProvider": "claude",
    "previewDescription": true,
    "showButtonLabels": true,
    "showMedia": false,
    "syntacticDeep": false,
    "tokenBudget": 100000
  },
  "skia": {
    "linkSourceId": null,
    "sessionLinks": []
  },
  "updateDialog": {
    "failed": false,
    "installing": false,
    "progress": 0,
    "statusText": "Downloading…"
  },
  "usage": {
    "lifetime": {
      "chatInput": 0,
      "chatOutput": 0,
      "parserInput": 0,
      "parserOutput": 0
    },
    "sinceStart": {
      "chatInput": 0,
      "chatOutput": 0,
      "parserInput": 0,
      "parserOutput": 0
    }
  },
  "view": {
    "activeAtomId": null,
    "clusterAtomIds": [],
    "collapsedAtomIds": [],
    "expandedAtomId": null,
    "headAtomId": null,
    "insertingAtomId": null,
    "lightningTarget": null,
    "skiaActive": false
  }
};
