import { parseFamilyList, quotedFamily, withoutMissingFamilies } from "./familyList";

// The web view looks every named family up again for each size and weight the page uses, and a family
// that is not installed costs a fontconfig match for each of the system's alias families every time: the
// first layout spent most of its time there. A family that is not installed draws nothing, so the style
// rules drop the missing ones before the workbench is first laid out; each is asked once, through the
// web view's own local() lookup, so "missing" means what it means to the web view's font code.

type StyleRule = CSSRule & { style: CSSStyleDeclaration };

function hasStyle(rule: CSSRule): rule is StyleRule {
  return "style" in rule && !(rule instanceof CSSFontFaceRule);
}

function collectRules(rules: CSSRuleList, into: StyleRule[]): void {
  for (const rule of Array.from(rules)) {
    if (hasStyle(rule)) into.push(rule);
    if ("cssRules" in rule) collectRules((rule as CSSGroupingRule).cssRules, into);
  }
}

function styleRules(doc: Document): StyleRule[] {
  const rules: StyleRule[] = [];
  for (const sheet of Array.from(doc.styleSheets)) {
    try {
      collectRules(sheet.cssRules, rules);
    } catch {
      // A sheet whose rules cannot be read is left as it is.
    }
  }
  return rules;
}

function sheetsLoaded(doc: Document): Promise<unknown> {
  const pending = Array.from(doc.querySelectorAll<HTMLLinkElement>('link[rel="stylesheet"]')).filter((link) => !link.sheet);
  return Promise.all(
    pending.map(
      (link) =>
        new Promise<void>((resolve) => {
          link.addEventListener("load", () => resolve(), { once: true });
          link.addEventListener("error", () => resolve(), { once: true });
        }),
    ),
  );
}

async function missingFamilies(names: readonly string[]): Promise<Set<string>> {
  const probes = names.map((name, index) => new FontFace(`lumetra-family-probe-${index}`, `local(${quotedFamily(name)})`).load());
  const results = await Promise.allSettled(probes);
  return new Set(names.filter((_, index) => results[index]?.status === "rejected"));
}

/** Removes from the document's style rules every named font family the web view cannot find. */
export async function dropMissingFamilies(doc: Document): Promise<void> {
  if (typeof FontFace === "undefined") return;
  await sheetsLoaded(doc);
  const rules = styleRules(doc).filter((rule) => rule.style.getPropertyValue("font-family") !== "");
  const named = new Set<string>();
  for (const rule of rules) {
    for (const family of parseFamilyList(rule.style.getPropertyValue("font-family")) ?? []) {
      if (!family.generic) named.add(family.name);
    }
  }
  const missing = await missingFamilies([...named]);
  if (missing.size === 0) return;
  for (const { style } of rules) {
    const kept = withoutMissingFamilies(style.getPropertyValue("font-family"), missing);
    if (kept !== null) style.setProperty("font-family", kept, style.getPropertyPriority("font-family"));
  }
}
