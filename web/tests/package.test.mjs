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

test("the tarball holds the module, its types, its wasm, the licence, the README and package.json, and nothing else", { skip }, () => {
  const entries = execFileSync("tar", ["-tzf", tarball], { encoding: "utf8" }).trim().split("\n").sort();
  assert.deepEqual(entries, ["LICENSE", "README.md", "jumble.d.ts", "jumble.js", "jumble_wasm.js", "jumble_wasm.wasm", "package.json"]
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
    import { jumbleText, jumbleStream, Converter, unicodeVersion, kernelName } from "jumble";
    const streamed = await new Response(new Response("Привет мир").body.pipeThrough(jumbleStream({ unit: "letters" }))).text();
    const converter = new Converter({ unit: "letters" });
    const pieces = [converter.feed(new TextEncoder().encode("Привет ми")), converter.finish()];
    console.log(JSON.stringify({
      string: jumbleText("Привет мир"),
      bytes: Array.from(jumbleText(new TextEncoder().encode("abcd efgh"))),
      pieces: new TextDecoder().decode(Buffer.concat(pieces)),
      streamed,
      unicode: unicodeVersion(),
      kernel: kernelName(),
    }));
  `);
  const result = JSON.parse(execFileSync(process.execPath, ["trial.mjs"], { cwd: project, encoding: "utf8" }));
  assert.deepEqual(result, {
    string: "Пирвет мир ",
    bytes: Array.from(new TextEncoder().encode("acbd efgh ")),
    pieces: "Пирвет ми ",
    streamed: "Пирвет мир ",
    unicode: "17.0.0",
    kernel: "wasm_simd128",
  });
});

test("the README names the tarball and every call, and its examples give what their comments say, run from the installed package", { skip }, () => {
  // Run after the install above.
  const readme = execFileSync("tar", ["-xzOf", tarball, "package/README.md"], { encoding: "utf8" });
  assert.ok(readme.includes(`npm install ./jumble-${version}.tgz`));
  for (const call of ["jumbleText", "Converter", "jumbleStream", "unicodeVersion", "kernelName"]) assert.ok(readme.includes(`\`${call}`), call);
  // Every example but the one that fetches: each line `expression; // "result"`
  // becomes a check of the expression, its imports gathered at the top.
  const blocks = [...readme.matchAll(/```js\n([\s\S]*?)```/g)].map(([, code]) => code).filter((code) => !code.includes("fetch("));
  const commented = /^(?:console\.log\((.*)\)|(.*));\s*\/\/ (".*")$/gm;
  const expected = blocks.flatMap((code) => [...code.matchAll(commented)].map((match) => JSON.parse(match[3])));
  assert.ok(expected.length >= 4, "the README's examples say what they give");
  const checks = blocks.map((code) => `{\n${code.replace(/^import .*$/gm, "").replace(commented, (_, logged, expression) => `results.push(${logged ?? expression});`)}}`);
  writeFileSync(path.join(project, "readme.mjs"), `
    import { jumbleText, jumbleStream, Converter, unicodeVersion, kernelName } from "jumble";
    const results = [];
    ${checks.join("\n")}
    console.log(JSON.stringify(results));
  `);
  assert.deepEqual(JSON.parse(execFileSync(process.execPath, ["readme.mjs"], { cwd: project, encoding: "utf8" })), expected);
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
    import { jumbleText, jumbleStream, Converter, unicodeVersion, type Options, type Unit } from "jumble";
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
    const stream: TransformStream<Uint8Array, Uint8Array> = jumbleStream({ unit: "letters", seed: 3 });
    const piped: ReadableStream<Uint8Array> = new ReadableStream<Uint8Array>().pipeThrough(jumbleStream());
    // @ts-expect-error its chunks are bytes, not strings
    new ReadableStream<string>().pipeThrough(jumbleStream());
    // @ts-expect-error no such unit
    jumbleStream({ unit: "words" });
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
    console.log(text, letters, bytes, output, rest, ended, version, notBytes, stream, piped);
  `);
  writeFileSync(path.join(project, "tsconfig.json"), JSON.stringify({
    compilerOptions: { strict: true, noEmit: true, module: "nodenext", moduleResolution: "nodenext", target: "es2022", types: [] },
    files: ["trial.ts"],
  }));
  execFileSync("tsc", ["-p", "."], { cwd: project, stdio: "inherit" });
});
