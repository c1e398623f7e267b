import { execFileSync } from "node:child_process";
import { existsSync } from "node:fs";
import path from "node:path";
import { expect, test } from "vitest";
import { controllerCatalog } from "../../src/controllers/controllerCatalog";
import { shortcutCatalog } from "../../src/shortcuts/shortcutCatalog";

// ctest names the program; a plain run of the page's tests finds it in the default build folder.
const dump = process.env.LUMETRA_CATALOG_DUMP ?? path.resolve(import.meta.dirname, "../../../build/bin/lumetra-catalog-dump");

test.skipIf(!process.env.LUMETRA_CATALOG_DUMP && !existsSync(dump))(
  "the page's shortcut and controller catalogs equal the native ones row for row",
  () => {
    const native = JSON.parse(execFileSync(dump, { encoding: "utf8" })) as { shortcuts: unknown[]; controllers: unknown[] };
    const page = {
      shortcuts: shortcutCatalog.map((row) => [row.id, row.label, row.group, row.defaultKey]),
      controllers: controllerCatalog.map((row) => [row.id, row.label, [...row.defaultKeys]]),
    };
    expect(page.shortcuts).toHaveLength(45);
    expect(page.controllers).toHaveLength(10);
    expect(page).toEqual(native);
  },
);
