const GEAR_PATH =
  "M9.47 4.62L10.25 1.95L13.75 1.95L14.53 4.62L15.43 5L17.87 3.65L20.35 6.13L19 8.57L19.38 9.47" +
  "L22.05 10.25L22.05 13.75L19.38 14.53L19 15.43L20.35 17.87L17.87 20.35L15.43 19L14.53 19.38" +
  "L13.75 22.05L10.25 22.05L9.47 19.38L8.57 19L6.13 20.35L3.65 17.87L5 15.43L4.62 14.53L1.95 13.75" +
  "L1.95 10.25L4.62 9.47L5 8.57L3.65 6.13L6.13 3.65L8.57 5Z" +
  "M12 8.8a3.2 3.2 0 1 0 0 6.4a3.2 3.2 0 1 0 0-6.4Z";

export function GearIcon() {
  return (
    <svg viewBox="0 0 24 24" fill="currentColor" aria-hidden="true">
      <path fill-rule="evenodd" d={GEAR_PATH} />
    </svg>
  );
}

export function BackIcon() {
  return (
    <svg
      viewBox="0 0 16 16"
      fill="none"
      stroke="currentColor"
      stroke-width="1.6"
      stroke-linecap="round"
      stroke-linejoin="round"
      aria-hidden="true"
    >
      <path d="M10 12.5 5.5 8 10 3.5" />
    </svg>
  );
}
