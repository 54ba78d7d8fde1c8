import { serveFolder } from "/work/wt-web/web/tests/static-server.mjs";
import { startChromium } from "/work/wt-web/web/tests/chromium.mjs";
const server = await serveFolder("/work/wt-web/build-web/site");
const c = await startChromium(); const page = await c.browser.newPage();
page.on("console", m => console.log("console", m.type(), m.text()));
page.on("pageerror", e => console.log("pageerror", e));
await page.goto(server.origin + "/index.html");
const f = await page.$("#file"); await f.uploadFile(process.argv[2]);
for (let i = 0; i < 10; i++) {
  await new Promise(r => setTimeout(r, 1000));
  const t0 = Date.now();
  console.log(await Promise.race([page.$eval("#file-status", p => p.textContent + " | " + document.getElementById("rate").textContent), new Promise(r => setTimeout(() => r("no answer"), 5000))]), Date.now() - t0);
}
await c.close(); await server.close();
