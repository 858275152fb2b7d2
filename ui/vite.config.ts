import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";
import { fileURLToPath } from "node:url";

// The host compiles ../dist into its asset table; the dev server on 1420 is
// what a development build of the host loads instead.
export default defineConfig({
  plugins: [react(), tailwindcss()],
  publicDir: "assets",
  resolve: {
    alias: {
      "@render": fileURLToPath(new URL("./render", import.meta.url)),
    },
  },
  build: { outDir: "../dist", emptyOutDir: true, target: "es2022" },
  server: { port: 1420, strictPort: true },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.{ts,tsx}", "render/**/*.test.{ts,tsx}"],
  },
});
