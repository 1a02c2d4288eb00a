// Appended to the embedded launcher page for the version-slot test: waits for the slot to
// fill, then reports what it shows.
(async () => {
  for (let i = 0; i < 100 && !document.getElementById("appver").textContent; i++)
    await new Promise((resolve) => setTimeout(resolve, 30));
  await window.shell.invoke("report", { appver: document.getElementById("appver").textContent });
})();
