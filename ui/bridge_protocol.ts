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
  "atoms|setHead": {
    args: { id: string };
    result: null;
  };
  "atoms|clearHead": {
    args: Record<string, never>;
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
  "clipboard|remove": {
    args: { index: number };
    result: null;
  };
  "clipboard|cancelDrop": {
    args: Record<string, never>;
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
  "canvas|opened": {
    args: Record<string, never>;
    result: null;
  };
  "canvas|drawn": {
    args: { request: number; scroll: { x: number; y: number }; size: { width: number; height: number } };
    result: null;
  };
  "canvas|setCardHeights": {
    args: { heights: { id: string; height: number }[] };
    result: null;
  };
  "canvas|wheel": {
    args: { deltaY: number; pointer: { x: number; y: number }; scroll: { x: number; y: number } };
    result: { zoom: number; scroll: { x: number; y: number } } | null;
  };
  "canvas|fitView": {
    args: Record<string, never>;
    result: null;
  };
  "canvas|backgroundClick": {
    args: Record<string, never>;
    result: null;
  };
  "canvas|pressCard": {
    args: { id: string; at: { x: number; y: number }; scroll: { x: number; y: number }; pointer: string; shift: boolean };
    result: { atomId: string; moved: boolean; subtree: boolean; grab: { x: number; y: number }; members: { id: string; offset: { x: number; y: number } }[] };
  };
  "canvas|pointerMove": {
    args: { at: { x: number; y: number }; scroll: { x: number; y: number } };
    result: { moved: boolean; position: { x: number; y: number } } | null;
  };
  "canvas|releaseDrag": {
    args: { last?: { at: { x: number; y: number }; scroll: { x: number; y: number } } | null };
    result: boolean;
  };
  "canvas|openLinkPopover": {
    args: { linkId: string; at: { x: number; y: number }; windowWidth: number };
    result: null;
  };
  "canvas|editLinkNote": {
    args: Record<string, never>;
    result: null;
  };
  "canvas|saveLinkNote": {
    args: { text: string };
    result: null;
  };
  "canvas|deleteLink": {
    args: Record<string, never>;
    result: null;
  };
  "canvas|closeLinkPopover": {
    args: Record<string, never>;
    result: null;
  };
  "canvas|pasteAtCenter": {
    args: { index: number; scroll: { x: number; y: number }; size: { width: number; height: number } };
    result: null;
  };
  "canvas|createBlankAtom": {
    args: Record<string, never>;
    result: null;
  };
  "historyPanel|openSession": {
    args: { id: string };
    result: null;
  };
  "historyPanel|startRename": {
    args: { id: string };
    result: null;
  };
  "historyPanel|setEditText": {
    args: { text: string };
    result: null;
  };
  "historyPanel|commitRename": {
    args: Record<string, never>;
    result: null;
  };
  "historyPanel|cancelRename": {
    args: Record<string, never>;
    result: null;
  };
  "historyPanel|togglePin": {
    args: { id: string };
    result: null;
  };
  "historyPanel|showInfo": {
    args: { id: string };
    result: null;
  };
  "historyPanel|closeInfo": {
    args: Record<string, never>;
    result: null;
  };
  "historyPanel|chooseExport": {
    args: { id: string };
    result: null;
  };
  "historyPanel|cancelExport": {
    args: Record<string, never>;
    result: null;
  };
  "historyPanel|exportSession": {
    args: { id: string; format: string };
    result: null;
  };
  "historyPanel|requestDelete": {
    args: { id: string };
    result: null;
  };
  "historyPanel|confirmDelete": {
    args: Record<string, never>;
    result: null;
  };
  "historyPanel|cancelDelete": {
    args: Record<string, never>;
    result: null;
  };
  "historyPanel|importSession": {
    args: Record<string, never>;
    result: null;
  };
  "historyPanel|dismissNotice": {
    args: Record<string, never>;
    result: null;
  };
  "settingsModal|setTab": {
    args: { tab: string };
    result: null;
  };
  "settingsModal|setField": {
    args: { field: string; value: Json };
    result: null;
  };
  "settingsModal|setKey": {
    args: { name: string; value: string };
    result: null;
  };
  "settingsModal|revealKey": {
    args: { name: string; revealed: boolean };
    result: null;
  };
  "settingsModal|save": {
    args: Record<string, never>;
    result: null;
  };
  "settingsModal|toggleTheme": {
    args: Record<string, never>;
    result: null;
  };
  "settingsModal|resetUsage": {
    args: Record<string, never>;
    result: null;
  };
  "settingsModal|revealToken": {
    args: { revealed: boolean };
    result: null;
  };
  "settingsModal|copyToken": {
    args: Record<string, never>;
    result: string;
  };
  "settingsModal|newToken": {
    args: Record<string, never>;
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
  "korvi://canvas-scroll": { to: { x: number; y: number }; smooth: boolean; shift: boolean; origin: { x: number; y: number } };
  "korvi://canvas-flash": { atomId: string; delayMs: number }[];
  "korvi://canvas-vibrate": number;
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
  "canvas": { zoom: number; frame: { originX: number; originY: number; width: number; height: number }; showsField: boolean; showsEmptyState: boolean; showsLoading: boolean; headBar: { at: { x: number; y: number }; width: number; titles: string[] } | null; linkLines: { linkId: string; fromId: string; toId: string; line: { from: { x: number; y: number }; to: { x: number; y: number } }; middle: { x: number; y: number }; hasNote: boolean }[]; rubberBand: { from: { x: number; y: number }; to: { x: number; y: number } } | null; drag: { atomId: string; moved: boolean; subtree: boolean; grab: { x: number; y: number }; members: { id: string; offset: { x: number; y: number } }[] } | null; popover: { linkId: string; at: { x: number; y: number }; note: string; editing: boolean } | null; media: { type: "image" | "video" | "audio" | "doc" | "link"; url: string; alt: string | null; text: string | null; og: boolean }[]; drawRequest: number };
  "historyPanel": { rows: { id: string; title: string; subtitle: string | null; date: string; pinned: boolean; active: boolean }[]; info: { id: string; title: string; origin: string; url: string | null; query: string | null; parserMode: string | null; created: string } | null; editingId: string | null; editText: string; confirmDeleteId: string | null; exportChoiceId: string | null; importing: boolean; notice: { error: boolean; lines: string[] } | null };
  "settingsModal": { tab: string; keys: { name: string; label: string; placeholder: string; linkText: string; linkUrl: string; present: boolean; revealed: boolean; value: string | null }[]; providers: { value: string; label: string }[]; chatModel: string; chatModels: { value: string; label: string; installed: boolean }[]; parserModels: { value: string; label: string; installed: boolean }[]; dark: boolean; saved: boolean; ollama: string; ollamaLine: string; extension: { state: string; port: number; line: string; tokenRevealed: boolean; token: string | null; renewing: boolean; error: string | null }; version: string; productSite: string; contactEmail: string };
  "helpModal": { title: string; closeTooltip: string; sections: { title: string; rows: { key: string; description: string }[]; touch: boolean }[]; footer: { text: string; key: boolean }[] };
  "updateDialog": { installing: boolean; statusText: string; progress: number; failed: boolean };
  "inputBar": { inputText: string; popupOpen: boolean; sending: boolean; canSend: boolean; keyBindings: { key: string; ctrl: boolean | null; shift: boolean | null; alt: boolean | null; meta: boolean | null; inTextFields: boolean; preventDefault: boolean }[] };
  "searchBox": { open: boolean; text: string; groups: { sessionId: string; title: string; date: string; hits: { atomId: string; title: { text: string; match: boolean }[]; snippet: { text: string; match: boolean }[]; index: number }[] }[]; selected: number | null; searching: boolean; nothingFound: boolean; focusRequest: number };
}

// The stores published as collections: the record of one row.
export interface Collections {
  "atoms": { id: string; title: string; body: string; parent_id: string | null; session_id: string; timestamp: number; noise: boolean; depth: number; children_parsed: boolean; x: number | null; y: number | null; color: string | null; relevant: boolean; unstructured: boolean; displayTitle: string; hasDistinctBody: boolean; expandable: boolean };
  "canvasCards": { id: string; x: number; y: number; depth: number; hasChildren: boolean; parentId: string | null; line: { from: { x: number; y: number }; to: { x: number; y: number } } | null };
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
  "canvas": {
    "drag": null,
    "drawRequest": 0,
    "frame": {
      "height": 1800.0,
      "originX": 800.0,
      "originY": 600.0,
      "width": 2400.0
    },
    "headBar": null,
    "linkLines": [],
    "media": [],
    "popover": null,
    "rubberBand": null,
    "showsEmptyState": true,
    "showsField": false,
    "showsLoading": false,
    "zoom": 1.0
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
  "helpModal": {
    "closeTooltip": "",
    "footer": [],
    "sections": [],
    "title": ""
  },
  "history": {
    "canRedo": false,
    "canUndo": false
  },
  "historyPanel": {
    "confirmDeleteId": null,
    "editText": "",
    "editingId": null,
    "exportChoiceId": null,
    "importing": false,
    "info": null,
    "notice": null,
    "rows": []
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
  "settingsModal": {
    "chatModel": "",
    "chatModels": [],
    "contactEmail": "",
    "dark": true,
    "extension": {
      "error": null,
      "line": "",
      "port": 0,
      "renewing": false,
      "state": "starting",
      "token": null,
      "tokenRevealed": false
    },
    "keys": [],
    "ollama": "notAsked",
    "ollamaLine": "",
    "parserModels": [],
    "productSite": "",
    "providers": [],
    "saved": false,
    "tab": "models",
    "version": ""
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
