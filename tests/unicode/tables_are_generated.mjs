// The committed letter tables and grapheme break cases are exactly what
// the generator writes from the Unicode data today.
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { requirePackages } from "./node_modules_or_skip.mjs";

const root = join(dirname(fileURLToPath(import.meta.url)), "..", "..");
const generatorFolder = join(root, "src", "unicode");
requirePackages(generatorFolder, "regenerating the letter tables");

const scratch = mkdtempSync(join(tmpdir(), "jumble-tables-"));
try {
    const tables = join(scratch, "tables.cpp");
    const cases = join(scratch, "grapheme_break_cases.hpp");
    const classes = join(scratch, "plain_leads.hpp");
    execFileSync(process.execPath, [join(generatorFolder, "generate-tables.mjs"), tables, cases, classes],
                 { stdio: "inherit" });
    let stale = false;
    for (const [fresh, committed] of [
        [tables, join(generatorFolder, "tables.cpp")],
        [cases, join(root, "tests", "unicode", "grapheme_break_cases.hpp")],
        [classes, join(generatorFolder, "plain_leads.hpp")],
    ]) {
        if (!readFileSync(fresh).equals(readFileSync(committed))) {
            console.error(`${committed} is not what the generator writes: run node src/unicode/generate-tables.mjs`);
            stale = true;
        }
    }
    if (stale)
        process.exit(1);
    console.log("the committed tables are the generator's output");
} finally {
    rmSync(scratch, { recursive: true, force: true });
}
