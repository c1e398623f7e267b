import { versionText } from "../../common/version";

export function AboutTab() {
  return (
    <section className="about-product" aria-label="关于 VQK LUMETRA">
      <div className="about-brand">
        <img src="/brand/vqk-logo-dark.svg" alt="VQK LUMETRA" />
        <span className="about-edition">PROFESSIONAL LUMETRA</span>
        <h2>VQK LUMETRA</h2>
        <p>面向现场演出的音频回放与时间码工作站。</p>
        <span className="about-version">v{versionText}</span>
      </div>
    </section>
  );
}
