// Headless Chromium for the browser tests and the benchmark: Debian's
// chromium, found on PATH or named by CHROMIUM, in a profile of its own that
// is removed afterwards.
import { mkdtemp, rm } from "node:fs/promises";
import { accessSync, constants } from "node:fs";
import os from "node:os";
import path from "node:path";
import puppeteer from "puppeteer-core";

function chromiumPath() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const folder of (process.env.PATH ?? "").split(path.delimiter)) {
    for (const name of ["chromium", "chromium-browser"]) {
      const candidate = path.join(folder, name);
      try {
        accessSync(candidate, constants.X_OK);
        return candidate;
      } catch {}
    }
  }
  throw new Error("chromium is not on PATH: install Debian's chromium, or name it with CHROMIUM=/path/to/chromium");
}

/** A started browser; close() stops it and removes its profile. */
export async function startChromium() {
  const profile = await mkdtemp(path.join(os.tmpdir(), "jumble-chromium-"));
  const args = [
    "--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
    "--disable-component-update", "--disable-sync",
  ];
  // Chromium refuses to run as root with its sandbox.
  if (process.getuid?.() === 0) args.push("--no-sandbox");
  const browser = await puppeteer.launch({ executablePath: chromiumPath(), headless: true, args, userDataDir: profile });
  return {
    browser,
    close: async () => {
      await browser.close();
      await rm(profile, { recursive: true, force: true });
    },
  };
}
