import { defineConfig, type Plugin } from "vite";
import react from "@vitejs/plugin-react";
import { addColorFallbacks } from "./build/colorFallbacks";

// The shell serves the page under a strict policy and loads it as one classic
// deferred script followed by one style sheet, so the emitted document is
// rewritten to exactly that shape.
function classicDeferredScript(): Plugin {
  return {
    name: "lumetra-classic-deferred-script",
    apply: "build",
    enforce: "post",
    transformIndexHtml: {
      order: "post",
      handler(html, context) {
        const chunks = Object.values(context.bundle ?? {});
        const script = chunks.find((item) => item.type === "chunk" && item.isEntry);
        const styles = chunks.filter((item) => item.type === "asset" && item.fileName.endsWith(".css"));
        const style = styles[0];
        if (!script || !style || styles.length !== 1) {
          throw new Error("the page must build to one script and one style sheet");
        }
        const stripped = html
          .replace(/\s*<script\b[^>]*\bsrc="[^"]*"[^>]*><\/script>/g, "")
          .replace(/\s*<link\b[^>]*\brel="stylesheet"[^>]*>/g, "");
        const tags =
          `    <script defer src="/${script.fileName}"></script>\n` +
          `    <link rel="stylesheet" href="/${style.fileName}" />\n  </head>`;
        return stripped.replace(/\s*<\/head>/, `\n${tags}`);
      },
    },
  };
}

// Every colour mix in the built sheet gets a fixed fallback for web views that can't mix.
function colorMixFallbacks(): Plugin {
  return {
    name: "lumetra-color-mix-fallbacks",
    apply: "build",
    enforce: "post",
    generateBundle(_options, bundle) {
      for (const item of Object.values(bundle)) {
        if (item.type !== "asset" || !item.fileName.endsWith(".css")) continue;
        item.source = addColorFallbacks(String(item.source));
      }
    },
  };
}

export default defineConfig({
  plugins: [react(), classicDeferredScript(), colorMixFallbacks()],
  base: "/",
  build: {
    outDir: "dist",
    emptyOutDir: true,
    modulePreload: false,
    cssCodeSplit: false,
    assetsInlineLimit: 0,
    rolldownOptions: {
      output: {
        format: "iife",
        entryFileNames: "assets/index-[hash].js",
        assetFileNames: (asset) =>
          asset.names.some((name) => name.endsWith(".css")) ? "assets/style-[hash][extname]" : "assets/[name]-[hash][extname]",
      },
    },
  },
  test: {
    include: ["tests/**/*.test.{ts,tsx}"],
    exclude: ["tests/browser/**"],
  },
});
