import { readdirSync, readFileSync } from "node:fs";
import { dirname, join, relative, resolve, sep } from "node:path";
import { describe, expect, test } from "vitest";

const source = resolve(__dirname, "../../src");

interface Import {
  file: string;
  folder: string;
  target: string;
  typeOnly: boolean;
}

function sourceFiles(folder: string): string[] {
  return readdirSync(folder, { withFileTypes: true }).flatMap((entry) => {
    const path = join(folder, entry.name);
    if (entry.isDirectory()) return sourceFiles(path);
    return /\.tsx?$/.test(entry.name) ? [path] : [];
  });
}

const topFolder = (path: string) => relative(source, path).split(sep)[0]!;

function importsBetweenFolders(): Import[] {
  return sourceFiles(source).flatMap((file) => {
    const text = readFileSync(file, "utf8");
    const found = [...text.matchAll(/^(?:import|export)(\s+type)?[^;]*?from\s+"(\.[^"]+)"/gms)];
    return found
      .map((match) => ({
        file: relative(source, file),
        folder: topFolder(file),
        target: topFolder(resolve(dirname(file), match[2]!)),
        typeOnly: match[1] !== undefined,
      }))
      .filter((entry) => entry.target !== entry.folder);
  });
}

/** A folder that reaches itself again through the folder imports, or null. */
function folderCycle(imports: readonly Import[]): string[] | null {
  const next = new Map<string, Set<string>>();
  for (const { folder, target } of imports) next.set(folder, (next.get(folder) ?? new Set()).add(target));
  const done = new Set<string>();
  const walk = (folder: string, path: string[]): string[] | null => {
    if (path.includes(folder)) return [...path.slice(path.indexOf(folder)), folder];
    if (done.has(folder)) return null;
    for (const target of next.get(folder) ?? []) {
      const cycle = walk(target, [...path, folder]);
      if (cycle) return cycle;
    }
    done.add(folder);
    return null;
  };
  for (const folder of next.keys()) {
    const cycle = walk(folder, []);
    if (cycle) return cycle;
  }
  return null;
}

describe("the page's folders", () => {
  const imports = importsBetweenFolders();

  test("the show document takes only shared pieces and the native records' types", () => {
    const outside = imports.filter(
      ({ folder, target, typeOnly }) => folder === "show" && !(target === "common" || (target === "native" && typeOnly)),
    );
    expect(outside.map(({ file, target }) => `${file} -> ${target}`)).toEqual([]);
  });

  test("no folder reaches itself again through its imports", () => {
    expect(folderCycle(imports)).toBeNull();
  });
});
