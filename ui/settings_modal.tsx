// SettingsModal: the provider keys, models, token budget, switches, theme, the browser
// extension's endpoint and token, and the token usage, shown while the shell's settingsOpen
// holds (it stays mounted, so it can fade out). It draws the stores "settingsModal" (the
// tab, the key fields, the lists that follow the providers, the flags, the extension's
// section; ui/settings_modal.h), "settings" (the record) and "usage" (the counters); every
// control asks the dialog's logic in the core, which changes the live settings at once.
//
// Text fields echo the core without fighting the user: a field shows what the core holds
// only while it does not have the focus, so a publication that lags behind the typing
// never puts back an older text. A key's text reaches the page only while its reveal
// switch is on; masked, a set key shows as dots and typing replaces it. Text is rendered
// as text.
import type { ComponentChildren } from "preact";
import { useLayoutEffect, useRef, useState } from "preact/hooks";
import { invoke, send } from "./bridge";
import type { Json, Stores } from "./bridge_protocol";
import { stores } from "./state";

type Modal = Stores["settingsModal"];
type Choice = Modal["chatModels"][number];
type Counters = Stores["usage"]["lifetime"];

const TABS = [
  ["models", "Models"],
  ["layout", "Layout"],
  ["general", "General"],
  ["usage", "Usage"],
] as const;

// What a set key looks like while masked: the page does not know the key.
const MASK = "••••••••••••••••";

const setField = (field: string, value: Json) => send("settingsModal|setField", { field, value });

// Opens an address in the desktop's browser or mail program; should the host fail to, the
// page opens it itself.
function openAddress(url: string) {
  invoke("plugin:opener|open_url", { url }).catch(() => window.open(url, "_blank", "noopener"));
}

function Link(props: { url: string; class?: string; children: ComponentChildren }) {
  return (
    <a
      class={props.class ? `settings-link ${props.class}` : "settings-link"}
      href={props.url}
      onClick={(event) => {
        event.preventDefault();
        openAddress(props.url);
      }}
    >
      {props.children}
    </a>
  );
}

// An input that shows `value` whenever it does not have the focus.
function useEcho(value: string) {
  const ref = useRef<HTMLInputElement>(null);
  useLayoutEffect(() => {
    const field = ref.current;
    if (field && document.activeElement !== field && field.value !== value) field.value = value;
  }, [value]);
  return ref;
}

function Section(props: { title: string; children: ComponentChildren }) {
  return (
    <section class="settings-section">
      <h3 class="settings-section-title">{props.title}</h3>
      {props.children}
    </section>
  );
}

function Row(props: { label: string; for?: string; children: ComponentChildren }) {
  return (
    <div class="settings-row">
      <label class="settings-label" for={props.for}>
        {props.label}
      </label>
      <div class="settings-control">{props.children}</div>
    </div>
  );
}

// ---- Models ----------------------------------------------------------------------------

function KeyRow({ field }: { field: Modal["keys"][number] }) {
  const ref = useEcho(field.revealed ? (field.value ?? "") : "");
  const id = `settings-key-${field.name}`;
  return (
    <div class="settings-key">
      <Row label={field.label} for={id}>
        <input
          ref={ref}
          id={id}
          class="settings-input settings-key-input"
          type={field.revealed ? "text" : "password"}
          placeholder={field.present && !field.revealed ? MASK : field.placeholder}
          autocomplete="off"
          autocorrect="off"
          autocapitalize="off"
          spellcheck={false}
          onInput={(event) => send("settingsModal|setKey", { name: field.name, value: event.currentTarget.value })}
        />
        <button
          class="settings-small-button"
          type="button"
          aria-pressed={field.revealed}
          onClick={() => send("settingsModal|revealKey", { name: field.name, revealed: !field.revealed })}
        >
          {field.revealed ? "hide" : "show"}
        </button>
      </Row>
      <Link url={field.linkUrl} class="settings-key-link">
        {field.linkText}
      </Link>
    </div>
  );
}

function Select(props: { id: string; value: string; choices: readonly { value: string; label: string }[]; onChange: (value: string) => void }) {
  return (
    <select id={props.id} class="settings-input settings-select" value={props.value} onChange={(event) => props.onChange(event.currentTarget.value)}>
      {props.choices.map((choice) => (
        <option key={choice.value} value={choice.value}>
          {choice.label}
        </option>
      ))}
    </select>
  );
}

// A model list: the fixed entries, the models the local Ollama server has (grouped), then
// the model in use when it is neither.
function ModelSelect(props: { id: string; value: string; choices: readonly Choice[]; onChange: (value: string) => void }) {
  const installed = props.choices.filter((choice) => choice.installed);
  const option = (choice: Choice) => (
    <option key={choice.value} value={choice.value}>
      {choice.label}
    </option>
  );
  const firstInstalled = props.choices.findIndex((choice) => choice.installed);
  const fixed = firstInstalled < 0 ? props.choices : props.choices.slice(0, firstInstalled);
  const rest = firstInstalled < 0 ? [] : props.choices.slice(firstInstalled + installed.length);
  return (
    <select id={props.id} class="settings-input settings-select" value={props.value} onChange={(event) => props.onChange(event.currentTarget.value)}>
      {fixed.map(option)}
      {installed.length > 0 && <optgroup label="Installed on this computer">{installed.map(option)}</optgroup>}
      {rest.map(option)}
    </select>
  );
}

function TokenBudget() {
  const budget = stores.settings.tokenBudget.value;
  const ref = useEcho(String(budget));
  return (
    <Row label="Max tokens" for="settings-budget">
      <input
        ref={ref}
        id="settings-budget"
        class="settings-input settings-number"
        type="number"
        min={1000}
        max={2000000}
        step={1000}
        onInput={(event) => {
          const tokens = Number(event.currentTarget.value);
          if (event.currentTarget.value !== "" && Number.isInteger(tokens) && tokens >= 1) setField("tokenBudget", tokens);
        }}
        onBlur={(event) => {
          // A text the budget cannot take gives way to the one in force.
          event.currentTarget.value = String(stores.settings.tokenBudget.peek());
        }}
      />
      <span class="settings-hint">warn at 80%</span>
    </Row>
  );
}

function ModelsTab() {
  const { keys, providers, chatModel, chatModels, parserModels, ollamaLine } = stores.settingsModal;
  const { defaultModel, parserProvider, parserModel } = stores.settings;
  const ollamaShown = ollamaLine.value !== "" && (defaultModel.value === "ollama" || parserProvider.value === "ollama");
  return (
    <div class="settings-columns">
      <div class="settings-column">
        <Section title="API Keys">
          {keys.value.map((field) => (
            <KeyRow key={field.name} field={field} />
          ))}
        </Section>
      </div>
      <div class="settings-column">
        <Section title="Defaults">
          <Row label="Provider" for="settings-provider">
            <Select id="settings-provider" value={defaultModel.value} choices={providers.value} onChange={(v) => setField("defaultModel", v)} />
          </Row>
          <Row label="Chat model" for="settings-chat-model">
            <ModelSelect id="settings-chat-model" value={chatModel.value} choices={chatModels.value} onChange={(v) => setField("chatModel", v)} />
          </Row>
          <Row label="Parser provider" for="settings-parser-provider">
            <Select
              id="settings-parser-provider"
              value={parserProvider.value}
              choices={providers.value}
              onChange={(v) => setField("parserProvider", v)}
            />
          </Row>
          <Row label="Parser model" for="settings-parser-model">
            <ModelSelect id="settings-parser-model" value={parserModel.value} choices={parserModels.value} onChange={(v) => setField("parserModel", v)} />
          </Row>
          {ollamaShown && <p class="settings-hint settings-ollama-line">{ollamaLine.value}</p>}
        </Section>
        <Section title="Token Budget">
          <TokenBudget />
        </Section>
      </div>
    </div>
  );
}

// ---- Layout ----------------------------------------------------------------------------

type Switch = "forceTouch" | "syntacticDeep" | "showButtonLabels" | "showMedia" | "previewDescription" | "noiseDefault";

function CheckRow(props: { label: string; field: Switch; text: string }) {
  const id = `settings-${props.field}`;
  return (
    <Row label={props.label} for={id}>
      <label class="settings-check">
        <input id={id} type="checkbox" checked={stores.settings[props.field].value} onChange={(event) => setField(props.field, event.currentTarget.checked)} />
        {props.text}
      </label>
    </Row>
  );
}

function LayoutTab() {
  const dark = stores.settingsModal.dark.value;
  return (
    <div class="settings-single">
      <Section title="Interface">
        <CheckRow label="Touch mode" field="forceTouch" text="force touch UI" />
      </Section>
      <Section title="Parser">
        <CheckRow label="Syntactic depth" field="syntacticDeep" text="deep (p, lists, blockquotes)" />
      </Section>
      <Section title="Appearance">
        <CheckRow label="Button labels" field="showButtonLabels" text="show labels" />
        <CheckRow label="Media" field="showMedia" text="show images & links in atom" />
        <CheckRow label="Preview description" field="previewDescription" text="show description preview in collapsed atom" />
        <Row label="Theme">
          <button
            class="settings-small-button settings-theme"
            type="button"
            aria-label={dark ? "Switch to light mode" : "Switch to dark mode"}
            onClick={() => send("settingsModal|toggleTheme", {})}
          >
            {dark ? "☽ Dark" : "☀ Light"}
          </button>
        </Row>
      </Section>
    </div>
  );
}

// ---- General ---------------------------------------------------------------------------

// How long "Copied" stays after Copy.
const COPIED_MS = 1500;

function ExtensionSection() {
  const extension = stores.settingsModal.extension.value;
  const [copied, setCopied] = useState<string | null>(null);
  // The clipboard takes the token as a promise: written within the click, it keeps the
  // click's permission while the core answers.
  const copy = () => {
    let failure: string | null = null;
    const token = invoke("settingsModal|copyToken", {}).then(
      (text) => new Blob([text], { type: "text/plain" }),
      (error: unknown) => {
        failure = typeof error === "string" ? error : null;
        throw error;
      },
    );
    navigator.clipboard
      .write([new ClipboardItem({ "text/plain": token })])
      .then(
        () => setCopied("Copied"),
        () => setCopied(failure ?? "The token could not be copied."),
      )
      .finally(() => window.setTimeout(() => setCopied(null), COPIED_MS));
  };
  return (
    <Section title="Browser extension">
      <Row label="Endpoint">
        <span class={`settings-endpoint settings-endpoint-${extension.state}`}>{extension.line}</span>
      </Row>
      <Row label="Token">
        <code class="settings-token">{extension.tokenRevealed ? (extension.token ?? "") : MASK}</code>
        <button
          class="settings-small-button"
          type="button"
          aria-pressed={extension.tokenRevealed}
          aria-label={extension.tokenRevealed ? "Hide the token" : "Show the token"}
          onClick={() => send("settingsModal|revealToken", { revealed: !extension.tokenRevealed })}
        >
          {extension.tokenRevealed ? "hide" : "show"}
        </button>
        <button class="settings-small-button" type="button" onClick={copy}>
          Copy
        </button>
        <button class="settings-small-button" type="button" disabled={extension.renewing} onClick={() => send("settingsModal|newToken", {})}>
          New token
        </button>
        {copied !== null && <span class="settings-hint settings-copied">{copied}</span>}
      </Row>
      {extension.error !== null && <p class="settings-error">{extension.error}</p>}
      <p class="settings-hint">
        The extension sends this token with every page. After "New token" the old one is refused: paste the new one into the extension's options.
      </p>
    </Section>
  );
}

function GeneralTab() {
  const accurate = stores.settings.accurateNoise.value;
  return (
    <div class="settings-single settings-wide">
      <Section title="Noise">
        <CheckRow label="Include noise" field="noiseDefault" text="include noise by default" />
        <Row label="Precision">
          <label class="settings-check">
            <input type="radio" name="settings-precision" checked={!accurate} onChange={() => setField("accurateNoise", false)} />
            Fast
          </label>
          <label class="settings-check">
            <input type="radio" name="settings-precision" checked={accurate} onChange={() => setField("accurateNoise", true)} />
            Accurate
          </label>
        </Row>
        <p class="settings-hint">Accurate mode uses an AI model for contextual noise detection.</p>
      </Section>
      <ExtensionSection />
    </div>
  );
}

// ---- Usage -----------------------------------------------------------------------------

// The user's locale, as the platform reports it; "C" and the like are no language tag, and
// the script engine's default stands in for them.
function localeFormat(): Intl.NumberFormat {
  try {
    return new Intl.NumberFormat(navigator.language);
  } catch {
    return new Intl.NumberFormat();
  }
}
const grouped = localeFormat();

function UsageRows({ counters }: { counters: Counters }) {
  const total = counters.chatInput + counters.chatOutput + counters.parserInput + counters.parserOutput;
  const pair = (input: number, output: number) => `${grouped.format(input)} in / ${grouped.format(output)} out`;
  return (
    <>
      <Row label="Chat">
        <span class="settings-count">{pair(counters.chatInput, counters.chatOutput)}</span>
      </Row>
      <Row label="Parser">
        <span class="settings-count">{pair(counters.parserInput, counters.parserOutput)}</span>
      </Row>
      <Row label="Total">
        <span class="settings-count settings-total">{`${grouped.format(total)} tokens`}</span>
      </Row>
    </>
  );
}

function UsageTab() {
  const { sinceStart, lifetime } = stores.usage;
  return (
    <div class="settings-single">
      <Section title="This session">
        <UsageRows counters={sinceStart.value} />
        <p class="settings-hint">Resets on app restart.</p>
      </Section>
      <Section title="All time">
        <UsageRows counters={lifetime.value} />
        <button class="settings-small-button settings-reset" type="button" onClick={() => send("settingsModal|resetUsage", {})}>
          Reset counter
        </button>
      </Section>
    </div>
  );
}

// ---- the dialog ------------------------------------------------------------------------

function Footer() {
  const { version, productSite, contactEmail, saved } = stores.settingsModal;
  return (
    <footer class="settings-footer">
      <span class="settings-about">
        <span>
          {`Korvi v${version.value} · `}
          <Link url={productSite.value}>{productSite.value.replace(/^https?:\/\//, "")}</Link>
        </span>
        <span>
          {"For feedback & suggestions: "}
          <Link url={`mailto:${contactEmail.value}`}>{contactEmail.value}</Link>
        </span>
      </span>
      <span class="settings-save">
        {saved.value && <span class="settings-saved">Saved</span>}
        <button class="settings-save-button" type="button" onClick={() => send("settingsModal|save", {})}>
          Save
        </button>
      </span>
    </footer>
  );
}

const close = () => send("app|setSettingsOpen", { open: false });

export function SettingsModal() {
  const open = stores.app.settingsOpen.value;
  const tab = stores.settingsModal.tab.value;
  const dialog = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    if (open) dialog.current?.focus();
  }, [open]);
  return (
    <div
      class={open ? "modal-layer settings-layer open" : "modal-layer settings-layer"}
      inert={!open}
      onClick={(event) => event.target === event.currentTarget && close()}
    >
      <div ref={dialog} class="settings-dialog" role="dialog" aria-modal="true" aria-labelledby="settings-title" tabIndex={-1}>
        <header class="dialog-header">
          <h2 id="settings-title" class="dialog-title">
            Settings
          </h2>
          <button class="dialog-close" type="button" aria-label="Close" title="Close" onClick={close}>
            ×
          </button>
        </header>
        <nav class="settings-tabs" role="tablist">
          {TABS.map(([name, label]) => (
            <button
              key={name}
              class={name === tab ? "settings-tab active" : "settings-tab"}
              type="button"
              role="tab"
              aria-selected={name === tab}
              onClick={() => send("settingsModal|setTab", { tab: name })}
            >
              {label}
            </button>
          ))}
        </nav>
        <div class="settings-body" role="tabpanel">
          {tab === "models" && <ModelsTab />}
          {tab === "layout" && <LayoutTab />}
          {tab === "general" && <GeneralTab />}
          {tab === "usage" && <UsageTab />}
        </div>
        <Footer />
      </div>
    </div>
  );
}
