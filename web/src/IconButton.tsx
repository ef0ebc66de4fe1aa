import type { ComponentChildren } from "preact";

export interface IconButtonProps {
  classes: string;
  // An icon has no text of its own: the label is what assistive tools read
  // and what the pointer's tooltip shows.
  label: string;
  disabled: boolean;
  onClick: () => void;
  children: ComponentChildren;
}

export function IconButton({ classes, label, disabled, onClick, children }: IconButtonProps) {
  return (
    <button type="button" class={classes} aria-label={label} title={label} disabled={disabled} onClick={onClick}>
      {children}
    </button>
  );
}
