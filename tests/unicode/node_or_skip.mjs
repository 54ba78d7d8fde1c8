// The Intl.Segmenter that the differential tests hold the library against
// must know the Unicode version of the library's tables: where it does
// not, they are skipped with a message, or fail under CI (CI=true).
export function requireUnicode(version) {
    const have = process.versions.unicode;
    if (typeof Intl.Segmenter === "function" && have === version)
        return;
    const message = `this node's Intl.Segmenter knows Unicode ${have ?? "of no version"}, not ${version}`;
    if (process.env.CI === "true") {
        console.error(`FAILED: ${message}`);
        process.exit(1);
    }
    console.log(`SKIPPED: ${message}`);
    process.exit(0);
}
