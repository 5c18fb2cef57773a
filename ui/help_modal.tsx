// HelpModal: the reference card of gestures, atom actions, parser modes and keys, shown
// while the shell's helpVisible holds. Its texts are the store "helpModal" (ui/help_modal.h),
// which carries the touch section only in touch mode. The "×" button and a click on the veil
// close it; F1 and Escape are the shell's keys (ui/app.h), which suppress their default
// while the dialog is shown. Text is rendered as text.
import { send } from "./bridge";
import { stores } from "./state";

const close = () => send("app|setHelpVisible", { visible: false });

export function HelpModal() {
  if (!stores.app.helpVisible.value) return null;
  const { title, closeTooltip, sections, footer } = stores.helpModal;
  return (
    <div class="modal-layer help-layer" onClick={(event) => event.target === event.currentTarget && close()}>
      <div class="help-dialog" role="dialog" aria-modal="true" aria-labelledby="help-title">
        <header class="dialog-header">
          <h2 id="help-title" class="dialog-title">
            {title.value}
          </h2>
          <button class="dialog-close" type="button" aria-label="Close" title={closeTooltip.value} onClick={close}>
            ×
          </button>
        </header>
        <div class="help-body">
          {sections.value.map((section) => (
            <section key={section.title} class={section.touch ? "help-section help-touch" : "help-section"}>
              <h3 class="help-section-title">{section.title}</h3>
              {section.rows.map((row) => (
                <div key={row.key} class="help-row">
                  <kbd class="key-cap help-key">{row.key}</kbd>
                  <span class="help-description">{row.description}</span>
                </div>
              ))}
            </section>
          ))}
        </div>
        <footer class="help-footer">
          {footer.value.map((part, i) =>
            part.key ? (
              <kbd key={i} class="key-cap">
                {part.text}
              </kbd>
            ) : (
              <span key={i}>{part.text}</span>
            ),
          )}
        </footer>
      </div>
    </div>
  );
}
