// The npm package (JUMBLE_NPM_PACKAGE, the jumble-<version>.tgz that the
// npm-package target writes): what it holds, and the module installed from
// it, offline, into an empty project and imported there by its name.
import { after, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";

const tarball = process.env.JUMBLE_NPM_PACKAGE;
const version = process.env.JUMBLE_VERSION;
const skip = !(tarball && version) && "needs JUMBLE_NPM_PACKAGE and JUMBLE_VERSION";

const project = mkdtempSync(path.join(os.tmpdir(), "jumble-npm-test-"));
after(() => rmSync(project, { recursive: true, force: true }));

test("the tarball holds the module, its types, its wasm, the licence and package.json, and nothing else", { skip }, () => {
  const entries = execFileSync("tar", ["-tzf", tarball], { encoding: "utf8" }).trim().split("\n").sort();
  assert.deepEqual(entries, ["LICENSE", "jumble.d.ts", "jumble.js", "jumble_wasm.js", "jumble_wasm.wasm", "package.json"]
    .map((name) => `package/${name}`));
  const manifest = JSON.parse(execFileSync("tar", ["-xzOf", tarball, "package/package.json"], { encoding: "utf8" }));
  assert.equal(manifest.name, "jumble");
  assert.equal(manifest.version, version);
  assert.equal(manifest.type, "module");
  assert.equal(manifest.license, "MIT");
  assert.deepEqual(manifest.exports["."], { types: "./jumble.d.ts", default: "./jumble.js" });
  assert.equal(manifest.types, "./jumble.d.ts");
  assert.equal(manifest.private, undefined);
});

test("installed offline into an empty project, it is imported by its name and converts", { skip }, () => {
  writeFileSync(path.join(project, "package.json"), JSON.stringify({ name: "trial", private: true, type: "module" }));
  execFileSync("npm", ["install", "--offline", "--no-audit", "--no-fund", "--silent", path.resolve(tarball)], { cwd: project, stdio: "inherit" });
  const installed = JSON.parse(readFileSync(path.join(project, "node_modules/jumble/package.json"), "utf8"));
  assert.equal(installed.version, version);
  writeFileSync(path.join(project, "trial.mjs"), `
    import { jumbleText, Converter, unicodeVersion, kernelName } from "jumble";
    const converter = new Converter({ unit: "letters" });
    const pieces = [converter.feed(new TextEncoder().encode("Привет ми")), converter.finish()];
    console.log(JSON.stringify({
      string: jumbleText("Привет мир"),
      bytes: Array.from(jumbleText(new TextEncoder().encode("abcd efgh"))),
      pieces: new TextDecoder().decode(Buffer.concat(pieces)),
      unicode: unicodeVersion(),
      kernel: kernelName(),
    }));
  `);
  const result = JSON.parse(execFileSync(process.execPath, ["trial.mjs"], { cwd: project, encoding: "utf8" }));
  assert.deepEqual(result, {
    string: "Пирвет мир ",
    bytes: Array.from(new TextEncoder().encode("acbd efgh ")),
    pieces: "Пирвет ми ",
    unicode: "17.0.0",
    kernel: "wasm_simd128",
  });
});

const tsc = (() => {
  try {
    execFileSync("tsc", ["--version"], { stdio: "ignore" });
    return true;
  } catch {
    return false;
  }
})();

test("its declarations, found through the package's exports, type the calls and refuse wrong ones", { skip: skip || (!tsc && "needs tsc (Debian's node-typescript)") }, () => {
  // Run after the install above. Each @ts-expect-error line must be an error, or tsc fails.
  writeFileSync(path.join(project, "trial.ts"), `
    import { jumbleText, Converter, unicodeVersion, type Options, type Unit } from "jumble";
    const text: string = jumbleText("Привет мир", { seed: 7 });
    const letters: string = jumbleText("Привет", { unit: "letters" });
    const bytes: Uint8Array = jumbleText(new Uint8Array(4), { unit: "bytes", seed: 0 });
    const unit: Unit = "letters";
    const options: Options = { unit, seed: 2 };
    const converter = new Converter(options);
    const output: Uint8Array = converter.feed(new Uint8Array(8), new Uint8Array(16));
    const rest: Uint8Array = converter.finish();
    const ended: boolean = converter.ended;
    const version: string = unicodeVersion();
    // @ts-expect-error a string comes back as a string
    const notBytes: Uint8Array = jumbleText("text");
    // @ts-expect-error a string is converted by letters only
    jumbleText("text", { unit: "bytes" });
    // @ts-expect-error no such unit
    new Converter({ unit: "words" });
    // @ts-expect-error a seed is a number
    new Converter({ seed: "1" });
    // @ts-expect-error pieces are bytes
    converter.feed("text");
    // @ts-expect-error an ArrayBuffer is not a Uint8Array
    jumbleText(new ArrayBuffer(4));
    console.log(text, letters, bytes, output, rest, ended, version, notBytes);
  `);
  writeFileSync(path.join(project, "tsconfig.json"), JSON.stringify({
    compilerOptions: { strict: true, noEmit: true, module: "nodenext", moduleResolution: "nodenext", target: "es2022", types: [] },
    files: ["trial.ts"],
  }));
  execFileSync("tsc", ["-p", "."], { cwd: project, stdio: "inherit" });
});
