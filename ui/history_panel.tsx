// HistoryPanel: the stored sessions over the window's left edge, shown while the shell's
// historyOpen holds (it slides in and out and stays mounted, so the editor and the info
// popup outlive a closing). Everything it shows is the store "historyPanel"
// (ui/history_panel.h: rows in the list's order with their subtitle and date lines, the info
// popup, the title editor, the export's format choice, the delete confirmation, the import
// under way, the last notice); every action asks the panel's logic in the core. Text is
// rendered as text.
import { useEffect, useRef } from "preact/hooks";
import { send } from "./bridge";
import type { Stores } from "./bridge_protocol";
import { stores } from "./state";

type Row = Stores["historyPanel"]["rows"][number];
type Info = NonNullable<Stores["historyPanel"]["info"]>;

// A click on a title waits this long for a second click, which starts the rename instead
// of opening the session (and closing the panel under the user's double click).
const DOUBLE_CLICK_MS = 250;

const stop = (event: Event) => event.stopPropagation();

function RowButton(props: { label: string; tooltip: string; class?: string; onClick: () => void; children: string }) {
  return (
    <button
      class={props.class ? `history-button ${props.class}` : "history-button"}
      type="button"
      aria-label={props.label}
      title={props.tooltip}
      onClick={(event) => {
        event.stopPropagation();
        props.onClick();
      }}
    >
      {props.children}
    </button>
  );
}

// The title editor: filled with the title, focused with all its text selected; Enter and
// leaving it commit, Escape cancels.
function TitleEditor({ text }: { text: string }) {
  const input = useRef<HTMLInputElement>(null);
  useEffect(() => {
    const field = input.current;
    if (!field) return;
    field.value = text;
    field.focus();
    field.select();
    // The text is the editor's from here on; later publications only echo it.
  }, []);
  return (
    <input
      ref={input}
      class="history-editor"
      type="text"
      aria-label="Session title"
      spellcheck={false}
      onClick={stop}
      onDblClick={stop}
      onInput={(event) => send("historyPanel|setEditText", { text: event.currentTarget.value })}
      onKeyDown={(event) => {
        if (event.key === "Enter") {
          event.preventDefault();
          send("historyPanel|commitRename", {});
        } else if (event.key === "Escape") {
          send("historyPanel|cancelRename", {});
        }
      }}
      onBlur={() => send("historyPanel|commitRename", {})}
    />
  );
}

function DeleteConfirmation() {
  return (
    <div class="history-confirm" role="alertdialog" aria-label="Delete session" onClick={stop}>
      <span class="history-confirm-text">Delete this session for good? Undo cannot bring it back.</span>
      <span class="history-confirm-buttons">
        <button class="history-confirm-delete" type="button" onClick={() => send("historyPanel|confirmDelete", {})}>
          Delete
        </button>
        <button class="history-confirm-cancel" type="button" onClick={() => send("historyPanel|cancelDelete", {})}>
          Cancel
        </button>
      </span>
    </div>
  );
}

// The formats an export can be written in, as the core names them, with their files' endings.
const EXPORT_FORMATS = [
  { format: "korvi", label: "Session file", ending: ".korvi.json" },
  { format: "canvas", label: "JSON Canvas", ending: ".canvas" },
  { format: "markdown", label: "Markdown outline", ending: ".md" },
] as const;

function ExportChoice({ id }: { id: string }) {
  return (
    <div class="history-export" role="group" aria-label="Export format" onClick={stop}>
      <span class="history-export-text">Export as</span>
      {EXPORT_FORMATS.map(({ format, label, ending }) => (
        <button
          key={format}
          class="history-export-format"
          type="button"
          data-format={format}
          onClick={() => send("historyPanel|exportSession", { id, format })}
        >
          <span>{label}</span>
          <span class="history-export-ending">{ending}</span>
        </button>
      ))}
      <span class="history-confirm-buttons">
        <button class="history-export-cancel" type="button" onClick={() => send("historyPanel|cancelExport", {})}>
          Cancel
        </button>
      </span>
    </div>
  );
}

type ItemProps = { row: Row; editing: boolean; editText: string; confirming: boolean; choosingExport: boolean };

function HistoryItem({ row, editing, editText, confirming, choosingExport }: ItemProps) {
  const pendingOpen = useRef<number | undefined>(undefined);
  const cancelOpen = () => {
    window.clearTimeout(pendingOpen.current);
    pendingOpen.current = undefined;
  };
  useEffect(() => cancelOpen, []);
  const open = () => {
    cancelOpen();
    send("historyPanel|openSession", { id: row.id });
  };
  const classes = ["history-item"];
  if (row.active) classes.push("active");
  if (row.pinned) classes.push("pinned");
  return (
    <li class={classes.join(" ")} data-session-id={row.id} onClick={open}>
      {editing ? (
        <TitleEditor text={editText} />
      ) : (
        <div
          class="history-title"
          title={row.title}
          onClick={(event) => {
            event.stopPropagation();
            cancelOpen();
            pendingOpen.current = window.setTimeout(open, DOUBLE_CLICK_MS);
          }}
          onDblClick={(event) => {
            event.stopPropagation();
            cancelOpen();
            send("historyPanel|startRename", { id: row.id });
          }}
        >
          {row.title}
        </div>
      )}
      {row.subtitle !== null && <div class="history-subtitle">{row.subtitle}</div>}
      <div class="history-date">{row.date}</div>
      <div class="history-buttons">
        <RowButton label="Export session" tooltip="Export" onClick={() => send("historyPanel|chooseExport", { id: row.id })}>
          ↓
        </RowButton>
        <RowButton label="Session info" tooltip="Info" class="history-info-button" onClick={() => send("historyPanel|showInfo", { id: row.id })}>
          ⓘ
        </RowButton>
        <RowButton label="Rename session" tooltip="Rename" onClick={() => send("historyPanel|startRename", { id: row.id })}>
          ✎
        </RowButton>
        <RowButton
          label={row.pinned ? "Unpin" : "Pin"}
          tooltip={row.pinned ? "Unpin" : "Pin"}
          class="history-pin"
          onClick={() => send("historyPanel|togglePin", { id: row.id })}
        >
          {row.pinned ? "★" : "☆"}
        </RowButton>
        <RowButton label="Delete session" tooltip="Delete" class="history-delete" onClick={() => send("historyPanel|requestDelete", { id: row.id })}>
          ×
        </RowButton>
      </div>
      {choosingExport && <ExportChoice id={row.id} />}
      {confirming && <DeleteConfirmation />}
    </li>
  );
}

function Badge({ kind, text }: { kind: string; text: string }) {
  return <span class={`badge badge-${kind}`}>{text}</span>;
}

function InfoPopup({ info }: { info: Info }) {
  const close = () => send("historyPanel|closeInfo", {});
  return (
    <div class="history-info-veil" onClick={(event) => event.target === event.currentTarget && close()}>
      <div class="history-info" role="dialog" aria-label="Session info">
        <button class="dialog-close history-info-close" type="button" aria-label="Close" title="Close" onClick={close}>
          ×
        </button>
        <div class="history-info-title">{info.title}</div>
        <dl class="history-info-rows">
          <dt>Origin</dt>
          <dd>
            <Badge kind={info.origin} text={info.origin} />
          </dd>
          {info.url !== null && (
            <>
              <dt>URL</dt>
              <dd class="history-info-text">{info.url}</dd>
            </>
          )}
          {info.query !== null && (
            <>
              <dt>Query</dt>
              <dd class="history-info-text">{info.query}</dd>
            </>
          )}
          {info.parserMode !== null && (
            <>
              <dt>Parser</dt>
              <dd>
                <Badge kind={info.parserMode} text={info.parserMode} />
              </dd>
            </>
          )}
          <dt>Created</dt>
          <dd>{info.created}</dd>
        </dl>
      </div>
    </div>
  );
}

function Notice({ notice }: { notice: NonNullable<Stores["historyPanel"]["notice"]> }) {
  return (
    <div class={notice.error ? "history-notice error" : "history-notice"} role={notice.error ? "alert" : "status"}>
      <div class="history-notice-lines">
        {notice.lines.map((line, i) => (
          <p key={i}>{line}</p>
        ))}
      </div>
      <button class="dialog-close" type="button" aria-label="Dismiss" title="Dismiss" onClick={() => send("historyPanel|dismissNotice", {})}>
        ×
      </button>
    </div>
  );
}

export function HistoryPanel() {
  const open = stores.app.historyOpen.value;
  const { rows, info, editingId, editText, confirmDeleteId, exportChoiceId, importing, notice } = stores.historyPanel;
  const noticeValue = notice.value;
  const infoValue = info.value;
  return (
    <>
      {open && <div class="history-outside" onClick={() => send("app|setHistoryOpen", { open: false })} />}
      <aside class={open ? "history-panel open" : "history-panel"} aria-label="Sessions" aria-hidden={!open} inert={!open}>
        <header class="dialog-header history-header">
          <h2 class="dialog-title history-heading">Sessions</h2>
          <button
            class="history-import"
            type="button"
            aria-label="Import session"
            title="Import session"
            disabled={importing.value}
            onClick={() => send("historyPanel|importSession", {})}
          >
            {importing.value ? "…" : "↑"}
          </button>
        </header>
        {noticeValue !== null && <Notice notice={noticeValue} />}
        {rows.value.length === 0 ? (
          <p class="history-empty">No sessions yet. Start writing.</p>
        ) : (
          <ul class="history-list">
            {rows.value.map((row) => (
              <HistoryItem
                key={row.id}
                row={row}
                editing={editingId.value === row.id}
                editText={editText.peek()}
                confirming={confirmDeleteId.value === row.id}
                choosingExport={exportChoiceId.value === row.id}
              />
            ))}
          </ul>
        )}
        {infoValue !== null && <InfoPopup info={infoValue} />}
      </aside>
    </>
  );
}
